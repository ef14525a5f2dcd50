// The application table of the list command: one line per application of a
// space with its name, state, runtime, whether its OpenAPI document is fit
// for SDK generation and, in the wide layout, the document's URL.
//
// Cells are padded with blanks to a minimum number of characters (code
// points, colour sequences included) and never cut, except the name. The
// header's widths are 30, 13, 18, 11 (and 44); a row's are 30, 24, 20 (31
// for the red "Unknown" runtime), 20 (and 44). With colour on, the 11
// characters of a bold colour sequence make the coloured cells line up
// with the header; with colour off the row cells are wider than the header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/http/transport.h"
#include "plugin/api/cloud_foundry.h"
#include "plugin/models/cloud_foundry.h"
#include "util/result.h"

namespace oxtel::plugin::api {

// How many applications are looked up at the same time. Each lookup is a
// chain of up to three requests that wait on each other, so the time a
// table takes is about (applications / this) round trips of three; at 16 a
// space of 200 applications needs 13 such rounds, while the connections
// kept to each host stay at 16 at most.
inline constexpr std::size_t kAppLookupsInFlight = 16;

// The rows of the table of `apps`, in the order given, looked up as
// prettyPrintAppsWithURLs describes: the first application whose document
// URL cannot be determined ends the lookups with that error.
util::Result<std::vector<AppRow>> lookUpApps(OpenAPIValidator& validator,
                                             const std::vector<models::CFAppsResource>& apps,
                                             std::string_view apiURL, std::string_view token,
                                             host::http::Transport& transport);

// The table of `apps` in the order given: for each one the document URL
// text of getOpenAPIEndpoint (on `apiURL` with `token`) and, for a
// "STARTED" application whose document answered at its URL, the verdict of
// `validator` on that URL; every other application is marked not valid
// without asking the validator (nothing is sent for it). Up
// to kAppLookupsInFlight applications are looked up at once through
// `transport`, yet the result is that of looking them up one by one: the
// first application in the given order whose document URL cannot be
// determined ends the table with that error, and lookups after it are
// abandoned. An empty list gives the header alone. Called on the command's
// thread, which waits for all lookups.
util::Result<std::string> prettyPrintAppsWithURLs(OpenAPIValidator& validator,
                                                  const std::vector<models::CFAppsResource>& apps,
                                                  std::string_view apiURL, std::string_view token,
                                                  host::http::Transport& transport);
// The same without the URL column.
util::Result<std::string> prettyPrintAppsWithoutURLs(
    OpenAPIValidator& validator, const std::vector<models::CFAppsResource>& apps,
    std::string_view apiURL, std::string_view token, host::http::Transport& transport);

// The text of the table for `apps` and their `rows` (same length and order).
// Names are made safe for the terminal (util::SafeText) after the cut; the
// URL texts are shown as getOpenAPIEndpoint made them.
std::string renderAppTable(const std::vector<models::CFAppsResource>& apps,
                           const std::vector<AppRow>& rows, bool withURLs);

// STOPPED in bold magenta, STARTED in bold green, anything else as UNKNOWN
// in bold red; translated.
std::string getColorizedState(std::string_view state);
// The runtime named by `buildpack`, or by `detectedBuildpack` when
// `buildpack` is empty: the first of Swift, Java, Node, ASP.NET, GO, PHP,
// Python, Ruby, Tomcat whose marker text occurs in it (case-sensitive);
// otherwise, or when both are empty, "Unknown" in bold red.
std::string getRuntime(std::string_view detectedBuildpack, std::string_view buildpack);
// A check mark in bold green for true, "X" in bold magenta for false.
std::string getCharacter(bool isValid);

}  // namespace oxtel::plugin::api
