// A small OpenAPI document split over two files, and the one JSON document
// the plugin bundles it into: for flows that send split documents.
#pragma once

namespace oxtel::testing {

// The root, with one schema in a file of its own at schemas/pet.yaml.
inline constexpr char kSplitRoot[] =
    "openapi: 3.0.3\ninfo: {title: Split, version: '1'}\n"
    "paths:\n  /pets:\n    get:\n      responses:\n        '200':\n"
    "          description: ok\n"
    "          content: {application/json: {schema: {$ref: 'schemas/pet.yaml'}}}\n";
inline constexpr char kPetSchema[] = "type: object\nproperties: {name: {type: string}}\n";
inline constexpr char kSplitBundle[] =
    R"({"openapi":"3.0.3","info":{"title":"Split","version":"1"},"paths":{"/pets":{"get":)"
    R"({"responses":{"200":{"description":"ok","content":{"application/json":{"schema":)"
    R"({"$ref":"#/components/schemas/pet"}}}}}}}},"components":{"schemas":{"pet":)"
    R"({"type":"object","properties":{"name":{"type":"string"}}}}}})";

}  // namespace oxtel::testing
