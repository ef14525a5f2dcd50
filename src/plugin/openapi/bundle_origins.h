// Where the values of a bundle came from: for each value the bundler placed
// (under the root's sections, or copied where a reference stood) the
// document it was taken from and its JSON pointer there. Everything else
// stands where it stood in the root. Kept per placed value, not per node:
// a pointer into a placed value maps into its document with the rest of the
// pointer appended, and a pointer that lands on a reference the bundler
// rewrote maps to that reference in the document that wrote it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace oxtel::plugin::openapi {

struct Origin {
  // As the bundler names it: a file's path relative to the current
  // directory, a URL for the local-machine route, "-" for standard input.
  std::string document;
  std::string pointer;  // a JSON pointer into `document`, escaped

  friend bool operator==(const Origin&, const Origin&) = default;
};

class BundleOrigins {
 public:
  // The root `document`: what stands nowhere else came from there.
  void SetRoot(std::string document) { root_ = std::move(document); }
  const std::string& Root() const { return root_; }

  // The value at `pointer` in the bundle (an escaped JSON pointer) came from
  // `origin`, and so did what it holds, save what is recorded deeper.
  void Record(std::string pointer, Origin origin) {
    places_[std::move(pointer)] = std::move(origin);
  }

  // How many values were recorded.
  std::size_t size() const { return places_.size(); }

 private:
  friend Origin OriginOf(const BundleOrigins& origins, std::string_view pointer);

  std::string root_;
  std::map<std::string, Origin, std::less<>> places_;
};

// Where the value at `pointer` in the bundle (an escaped JSON pointer, "" for
// the whole bundle) came from: the deepest recorded value on the way to it,
// with the rest of `pointer` appended to its pointer, or the root's own place.
Origin OriginOf(const BundleOrigins& origins, std::string_view pointer);

}  // namespace oxtel::plugin::openapi
