// The text of a bundle, written piece by piece as the bundler finishes the
// parts of it, so that no tree of the whole bundle is ever built: a value
// that was copied in place is written as soon as it is complete and stands
// in its tree as that text, each value placed in a section is written once
// complete and kept as its text, and the root is written last around them.
// Texts are compact JSON, written by nlohmann's serializer (invalid UTF-8
// replaced), so a bundle reads as the dump of the tree it stands for.
// The bundle is bounded by what is written: every byte counts once, when it
// is first written, so the count is the size of the bundle that the texts
// handed out so far make up (a text forgotten or taken back no longer
// counts). Past the bound the writer is full: it drops the texts it holds
// and every text it writes from then on is "null", so that its memory stays
// within the bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin/openapi/json_pointer.h"
#include "util/result.h"

namespace oxtel::plugin::openapi {

class BundleWriter {
 public:
  // A bundle of at most `max_bytes`.
  explicit BundleWriter(std::uintmax_t max_bytes) : max_bytes_(max_bytes) {}

  // Fails, with the finished message naming the root `display`, once the
  // bundle would exceed max_bytes.
  util::Status Room(const std::string& display) const;

  // From now on `value` is written as `text`. `value` must stay where it
  // is, and the tree holding it must be written, until its text is used
  // (which forgets it).
  void Replace(const Json& value, std::string text);

  // `value` as compact JSON, with the texts that replace values in it.
  std::string Write(const Json& value);

  // `content` with the members of `reference` other than "$ref" when it is
  // an object: a member of both takes the reference's value in the
  // content's place, the others follow the content's members in their
  // order. Content that is not an object is written alone. Content that
  // is replaced is its text (taken). What is left out is forgotten.
  std::string WriteMerged(const Json& content, const Json& reference);

  // The object `reference` with `target` as its "$ref".
  std::string WriteRetargeted(const Json& reference, std::string_view target);

  // Drops the texts that replace `value` or values within it: it will not be
  // written.
  void Forget(const Json& value);

  // Takes back `text`, written here and used nowhere: its value, to be
  // written anew.
  Json Reread(std::string text);

  // A place for a value under `name` in the root's section `section`
  // ("schemas", say; under "components" unless the root is a "swagger" 2
  // document), to be filled once: the places of a section are written in the
  // order they were reserved. `name` must be new to the section.
  std::size_t Reserve(std::string section, std::string name);

  // Writes `value` (as Write does) into `place`. The texts of the places are
  // kept back to back in large blocks, each let go once the bundle holds
  // all it kept.
  void Fill(std::size_t place, const Json& value);

  // Reserves a place and fills it with `text`.
  void Place(std::string section, std::string name, std::string text);

  // The root object `root` with the placed values at the end of their
  // sections. A section, or "components", that is missing or not an object
  // becomes one holding only what was placed in it. A root that is not an
  // object has no sections: it is written alone. Fails as Room does.
  util::Result<std::string> WriteRoot(const Json& root, bool swagger, const std::string& display);

 private:
  struct Member {
    std::string name;
    std::size_t block = 0;  // where its text is kept, once filled
    std::size_t offset = 0;
    std::size_t size = 0;
    bool filled = false;
  };
  struct Section {
    std::string name;
    std::vector<Member> members;
    bool written = false;
  };
  // Texts of places, back to back.
  struct Block {
    std::string text;
    std::size_t unwritten = 0;  // texts kept here not yet in the bundle
  };
  struct PlaceAt {
    std::size_t section;
    std::size_t member;
  };

  class Output;
  class Sink;

  // The section `name` in sections_, or nullptr.
  Section* findSection(std::string_view name);
  // The text of WriteRoot.
  std::string writeRoot(const Json& root, bool swagger);
  // Writes `container` (an object, or nullptr for none) with the sections
  // placed into it.
  void writeSections(Output& out, const Json* container);
  void writeSection(Output& out, Section& section, const Json* existing);
  // `text`, just written, as the writer hands it out: "null" once full, when
  // every text held is dropped too.
  std::string finish(std::string text);
  // `text`, counted in the bundle, leaves it.
  void drop(const std::string& text);
  // Keeps `text` as the text of `place`.
  void fill(std::size_t place, std::string_view text);

  std::uintmax_t max_bytes_;
  std::uintmax_t written_ = 0;  // the bytes counted in the bundle
  bool full_ = false;           // the bundle would exceed max_bytes_
  std::unordered_map<const Json*, std::string> replaced_;
  std::vector<Section> sections_;  // in the order of their first placed value
  std::vector<PlaceAt> places_;    // by number, as reserved
  std::vector<Block> blocks_;      // in the order they were filled
};

}  // namespace oxtel::plugin::openapi
