/*
 * Builds the table of hostile documents on first use and hands out the same one from then on. Each
 * row pairs a text with the prefix its decoding error must have, which ExpectSurvivesHostileJson
 * checks for each record type.
 */
#include "support/hostile_json.h"

namespace oxtel::testing {

const std::vector<HostileDocument>& HostileDocuments() {
  static const std::vector<HostileDocument> documents = [] {
    // Brackets balance, so the text is well formed and only its depth, 100,000 against the limit
    // of 512, can get it rejected.
    const std::string deep_arrays = std::string(100'000, '[') + std::string(100'000, ']');
    std::string deep_objects;
    for (int i = 0; i < 100'000; ++i) deep_objects += "{\"a\":";
    // The innermost value is 1; with a depth of 2 the text would be {"a":{"a":1}}.
    deep_objects += "1" + std::string(100'000, '}');
    const std::string big = std::string(50 * 1024 * 1024, 'x');
    // An empty error does not insist on success: the check also accepts an error starting with
    // "cannot decode ". The NUL row passes its length, 17, because a string built from the bare
    // literal would end at the NUL and merely be truncated.
    return std::vector<HostileDocument>{
        {"empty", "", "invalid JSON at line 1, column 1"},
        {"truncated object", R"({"message":"unfinished)", "invalid JSON at line 1"},
        {"truncated nesting", R"({"details":{"errors":[{"message":"a"})", "invalid JSON at line 1"},
        {"cut after a key", R"({"job":)", "invalid JSON at line 1"},
        {"invalid UTF-8", "{\"message\":\"\xff\xfe\"}", "invalid JSON at line 1"},
        {"overlong UTF-8", "{\"message\":\"\xc0\xaf\"}", "invalid JSON at line 1"},
        {"lone surrogate escape", R"({"message":"\ud800"})", "invalid JSON at line 1"},
        {"NUL byte", std::string("{\"message\":\"a\0b\"}", 17), "invalid JSON at line 1"},
        {"trailing garbage", R"({"message":"a"} x)", "invalid JSON at line 1"},
        {"huge number", R"({"total_results":1e400,"code":1e400})", "invalid JSON: number overflow"},
        {"tiny number", R"({"total_results":1e-400,"code":-1e-400})", ""},
        {"integer past 64 bits",
         R"({"total_results":18446744073709551616,"code":-9223372036854775809})", ""},
        {"duplicate keys", R"({"message":"a","message":"b","MESSAGE":7})", ""},
        {"deep arrays", deep_arrays, "invalid JSON: nested deeper than 512 levels"},
        {"deep objects", deep_objects, "invalid JSON: nested deeper than 512 levels"},
        {"50 MB string value", "{\"message\":\"" + big + "\"}", "", true},
        {"50 MB key", "{\"" + big + "\":1}", "", true},
        {"null", "null", ""},
        {"array", "[1,2]", "cannot decode array into value of type object"},
        {"string", "\"text\"", "cannot decode string into value of type object"},
        {"number", "7", "cannot decode number into value of type object"},
        {"boolean", "true", "cannot decode boolean into value of type object"},
    };
  }();
  return documents;
}

}  // namespace oxtel::testing
