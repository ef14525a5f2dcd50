// What a value of an OpenAPI document (3.x, or "swagger" 2) is, by where it
// stands: the slot of each member follows from the slot of its parent and
// the member's name. The bundler uses it to know which referenced values
// are components and where in the bundle they go.
#pragma once

#include <string_view>

namespace oxtel::plugin::openapi {

enum class Slot {
  Unknown,
  Document,
  Components,
  PathItemMap,  // paths, webhooks, components/pathItems: no component holds one
  PathItem,
  Operation,
  ParameterList,
  ParameterMap,
  Parameter,
  ResponseMap,
  Response,
  RequestBodyMap,
  RequestBody,
  HeaderMap,
  Header,
  ExampleMap,
  Example,
  LinkMap,
  Link,
  CallbackMap,
  Callback,  // a map of path items where a callback stands
  SecuritySchemeMap,
  SecurityScheme,
  Content,
  MediaType,
  EncodingMap,
  Encoding,
  SchemaMap,
  SchemaList,
  Schema,
};

// The slot of member `key` of a value in `parent` (any key for list
// elements); `swagger` for a "swagger" 2 document.
Slot childSlot(Slot parent, std::string_view key, bool swagger);

// The slot of the elements of a list in `parent`; "items" may hold a list of
// schemas.
Slot elementSlot(Slot parent, bool swagger);

// A section of reusable components: `oas` names it under "components",
// `swagger` at the top of a swagger 2 document ("" when swagger 2 has none).
struct Section {
  Slot slot;
  std::string_view oas;      // under components
  std::string_view swagger;  // at the top of a swagger 2 document
};

inline constexpr Section kSections[] = {
    {Slot::Schema, "schemas", "definitions"},
    {Slot::Parameter, "parameters", "parameters"},
    {Slot::Response, "responses", "responses"},
    {Slot::RequestBody, "requestBodies", ""},
    {Slot::Header, "headers", ""},
    {Slot::Example, "examples", ""},
    {Slot::Link, "links", ""},
    {Slot::Callback, "callbacks", ""},
    {Slot::SecurityScheme, "securitySchemes", ""},
    {Slot::PathItem, "pathItems", ""},  // OpenAPI 3.1 and later only
};

// The section that holds values of `slot`, or nullptr. `pathItems` when the
// document's version has components/pathItems (OpenAPI 3.1 and later):
// elsewhere a path item has no section.
const Section* sectionOf(Slot slot, bool swagger, bool pathItems);

// Whether a document whose "openapi" member is `version` has
// components/pathItems.
bool hasPathItemSection(std::string_view version);

}  // namespace oxtel::plugin::openapi
