/*
 * Works out what a value is while a walk goes down the document, one step per member or list
 * element. The walk starts at `Slot::Document` and passes each result back in as the next parent,
 * so no state is kept here. `Slot::Unknown` leads only to itself, which closes everything beneath
 * an unrecognized member. `sectionOf` then turns a slot into the section that can hold such a
 * value.
 */
#include "plugin/openapi/component_slots.h"

#include <algorithm>
#include <initializer_list>

namespace oxtel::plugin::openapi {
namespace {

bool oneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (const std::string_view candidate : keys) {
    if (key == candidate) return true;
  }
  return false;
}

}  // namespace

// "paths", "/pets", "get", "responses", "200" lead through PathItemMap, PathItem, Operation and
// ResponseMap to Response. Map and list slots ignore `key`, because names there are free: a schema
// called "properties" inside a SchemaMap is still a Schema.
Slot childSlot(Slot parent, std::string_view key, bool swagger) {
  switch (parent) {
    case Slot::Document:
      if (key == "paths" || key == "webhooks") return Slot::PathItemMap;
      // From here on the version decides: 3.x gathers its sections under "components", swagger 2
      // keeps them at the top.
      if (!swagger) return key == "components" ? Slot::Components : Slot::Unknown;
      if (key == "definitions") return Slot::SchemaMap;
      if (key == "parameters") return Slot::ParameterMap;
      if (key == "responses") return Slot::ResponseMap;
      return Slot::Unknown;
    case Slot::Components:
      if (key == "schemas") return Slot::SchemaMap;
      if (key == "parameters") return Slot::ParameterMap;
      if (key == "responses") return Slot::ResponseMap;
      if (key == "requestBodies") return Slot::RequestBodyMap;
      if (key == "headers") return Slot::HeaderMap;
      if (key == "examples") return Slot::ExampleMap;
      if (key == "links") return Slot::LinkMap;
      if (key == "callbacks") return Slot::CallbackMap;
      if (key == "securitySchemes") return Slot::SecuritySchemeMap;
      if (key == "pathItems") return Slot::PathItemMap;
      return Slot::Unknown;
    case Slot::PathItemMap:
      return Slot::PathItem;
    case Slot::PathItem:
      if (oneOf(key, {"get", "put", "post", "delete", "options", "head", "patch", "trace"})) {
        return Slot::Operation;
      }
      return key == "parameters" ? Slot::ParameterList : Slot::Unknown;
    case Slot::Operation:
      if (key == "parameters") return Slot::ParameterList;
      if (key == "requestBody") return Slot::RequestBody;
      if (key == "responses") return Slot::ResponseMap;
      if (key == "callbacks") return Slot::CallbackMap;
      return Slot::Unknown;
    case Slot::ParameterList:
    case Slot::ParameterMap:
      return Slot::Parameter;
    case Slot::Parameter:
    case Slot::Header:
      if (key == "schema") return Slot::Schema;
      if (key == "content") return Slot::Content;
      // In a swagger 2 document this member stays Unknown, so nothing in it counts as an Example.
      if (key == "examples" && !swagger) return Slot::ExampleMap;
      return Slot::Unknown;
    case Slot::ResponseMap:
      return Slot::Response;
    case Slot::Response:
      if (key == "headers") return Slot::HeaderMap;
      if (key == "content") return Slot::Content;
      if (key == "links") return Slot::LinkMap;
      // Swagger 2 puts the schema right in the response, while 3.x reaches it through "content"
      // and a media type.
      if (key == "schema") return Slot::Schema;
      return Slot::Unknown;
    case Slot::RequestBodyMap:
      return Slot::RequestBody;
    case Slot::RequestBody:
      return key == "content" ? Slot::Content : Slot::Unknown;
    case Slot::HeaderMap:
      return Slot::Header;
    case Slot::ExampleMap:
      return Slot::Example;
    case Slot::LinkMap:
      return Slot::Link;
    case Slot::CallbackMap:
      return Slot::Callback;
    case Slot::Callback:
      return Slot::PathItem;
    case Slot::SecuritySchemeMap:
      return Slot::SecurityScheme;
    case Slot::Content:
      return Slot::MediaType;
    case Slot::MediaType:
      if (key == "schema") return Slot::Schema;
      if (key == "examples") return Slot::ExampleMap;
      if (key == "encoding") return Slot::EncodingMap;
      return Slot::Unknown;
    case Slot::EncodingMap:
      return Slot::Encoding;
    case Slot::Encoding:
      return key == "headers" ? Slot::HeaderMap : Slot::Unknown;
    case Slot::SchemaMap:
    case Slot::SchemaList:
      return Slot::Schema;
    case Slot::Schema:
      // Schema keywords are grouped by the shape of their value: a map from names to schemas, a
      // list of schemas, or a single schema.
      if (oneOf(key,
                {"properties", "patternProperties", "definitions", "$defs", "dependentSchemas"})) {
        return Slot::SchemaMap;
      }
      if (oneOf(key, {"allOf", "anyOf", "oneOf", "prefixItems"})) return Slot::SchemaList;
      if (oneOf(key, {"items", "additionalProperties", "not", "additionalItems", "contains",
                      "propertyNames", "if", "then", "else", "unevaluatedItems",
                      "unevaluatedProperties", "contentSchema"})) {
        return Slot::Schema;
      }
      return Slot::Unknown;
    // Example, Link and SecurityScheme end here as well as Unknown. A payload inside an example
    // may have a member called "schema" without it being taken for one.
    default:
      return Slot::Unknown;
  }
}

Slot elementSlot(Slot parent, bool swagger) {
  // `childSlot` would answer Unknown for a Schema with an empty key, hence the special case. The
  // list slots ignore the key, so an empty one does for them.
  return parent == Slot::Schema ? Slot::Schema : childSlot(parent, "", swagger);
}

const Section* sectionOf(Slot slot, bool swagger, bool pathItems) {
  for (const Section& section : kSections) {
    const std::string_view name = swagger ? section.swagger : section.oas;
    // An empty name means this version has no such section: a RequestBody in swagger 2 gives
    // nullptr.
    if (name.empty()) continue;
    if (section.slot == Slot::PathItem && !pathItems) continue;
    // The result points into the constant table `kSections`, so it stays valid and is not the
    // caller's to free.
    if (section.slot == slot) return &section;
  }
  return nullptr;
}

bool hasPathItemSection(std::string_view version) {
  // "3.1.0", "3.2.0", "3.10.1": a minor version above 0.
  if (!version.starts_with("3.")) return false;
  version.remove_prefix(2);
  // Without a second dot `find` gives npos, and `min` cuts it to the length, so "3.1" has the
  // minor version "1".
  const std::size_t end = std::min(version.find('.'), version.size());
  const std::string_view minor = version.substr(0, end);
  if (minor.empty()) return false;
  for (const char c : minor) {
    if (c < '0' || c > '9') return false;
  }
  // One digit other than "0" is enough: "3.0.3" fails and "3.10.1" passes. No number is built, so
  // a long run of digits cannot overflow.
  return minor.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace oxtel::plugin::openapi
