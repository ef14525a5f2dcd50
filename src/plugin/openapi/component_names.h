// The names under which a bundle places values in the root's sections:
// unique in each section, and made only of the characters a component's name
// may hold ([A-Za-z0-9._-]).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace oxtel::plugin::openapi {

class ComponentNames {
 public:
  // `name` is taken in `section`: the root holds it already.
  void Take(const std::string& section, std::string name);

  // A name not taken in `section` for the value that `segments` lead to in
  // the document shown as `display`, taken from now on. A whole document is
  // named after its file's stem, a part of one after its last segment, or
  // after the stem and the segment when the segment is a number (a status
  // code, say). A name taken already is followed by "_2", "_3" and so on.
  std::string Give(const std::string& section, std::string_view display,
                   const std::vector<std::string>& segments);

 private:
  std::map<std::string, std::set<std::string>> taken_;  // by section
};

}  // namespace oxtel::plugin::openapi
