/*
 * Answers over HTTP for an SDK generator service, a part of the Cloud Foundry API and a token
 * endpoint, from a JSON fixture. The constructor loads the fixture, Start registers the handlers,
 * binds the listeners and gives each a thread, and Stop ends them. Handlers read the fixture
 * without a lock and share the job table under State's mutex. A generation request builds its
 * archive at once and stores it as a job; the count of status polls then decides which stage is
 * reported and when the download opens. The optional HTTPS listener serves app documents only.
 */
#include "emulator.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "skeleton.h"

namespace oxtel::emulator {
namespace {

// Used when neither the request nor the fixture's "results_per_page" gives a page size.
constexpr int kDefaultPerPage = 50;
// The error text in `page` spells this limit out as 100, so the two change together.
constexpr int kMaxPerPage = 100;
// A fixed time for the start, creation and update fields, so that these do not differ between
// runs.
constexpr char kTimestamp[] = "2026-01-05T09:30:00Z";

// Throws when the file cannot be opened. The constructor lets that reach its caller, while
// appDocument turns it into a missing document.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each thread has its own engine, so handlers on different workers need no lock here. The 64-bit
// range is a multiple of 16, so the remainder favours no digit.
std::string randomHex(std::size_t length) {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += kDigits[engine() % 16];
  return out;
}

// Gives the fallback when `object` is no object, lacks the member or holds something other than a
// string there. The test with contains has to come first: operator[] on a const Json must not be
// used with an absent key.
std::string text(const Json& object, const char* member, std::string fallback = "") {
  if (object.is_object() && object.contains(member) && object[member].is_string()) {
    return object[member].get<std::string>();
  }
  return fallback;
}

// Like `text`, for whole numbers. A value such as 256.0 or "256" is not an integer in JSON terms
// and gives the fallback.
int integer(const Json& object, const char* member, int fallback) {
  if (object.is_object() && object.contains(member) && object[member].is_number_integer()) {
    return object[member].get<int>();
  }
  return fallback;
}

// Json is ordered, so members are sent in the order in which the callers write them.
void sendJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// The generator service's error record.
void serviceError(httplib::Response& response, int status, const std::string& message) {
  // The JSON library reads a braced list as an object when each element is a pair that starts with
  // a string, and as an array otherwise. The nested braces in the answers below rely on this.
  sendJson(response, status, {{"message", message}, {"cfInstance", "emulator-0"}});
}

// The Cloud Foundry API's error record.
void apiError(httplib::Response& response, int status, int code, const std::string& description,
              const std::string& error_code) {
  sendJson(response, status,
           {{"code", code}, {"description", description}, {"error_code", error_code}});
}

// Every keyword other than "required" and "$ref" shares the last wording, including the "enum" and
// "format" that the handlers below pass in.
std::string problemMessage(const Problem& problem) {
  if (problem.keyword == "required") return "is missing";
  if (problem.keyword == "$ref") return "refers to a component that does not exist";
  return "has the wrong type";
}

// The generator's answer to a document it could not take: status 400.
void parseError(httplib::Response& response, const std::string& message,
                const std::vector<Problem>& problems, const std::string& reader_error = "") {
  // The list can hold two kinds of entry: one PARSE entry with an empty field when the reader gave
  // a message, then one entry for each structural problem.
  Json errors = Json::array();
  if (!reader_error.empty()) {
    errors.push_back(
        {{"code", "PARSE"}, {"field", ""}, {"message", reader_error}, {"resource", "openapi"}});
  }
  for (const auto& problem : problems) {
    // A JSON pointer to the whole document is the empty string, which is shown as "/".
    errors.push_back({{"code", problem.keyword},
                      {"field", problem.path.empty() ? "/" : problem.path},
                      {"message", problemMessage(problem)},
                      {"resource", "openapi"}});
  }
  sendJson(response, 400, {{"message", message}, {"cfInstance", "emulator-0"}, {"errors", errors}});
}

// An HTTPS server presenting the PEM certificate `cert_pem` with its key;
// null when either does not parse.
std::unique_ptr<httplib::SSLServer> pemServer(const std::string& cert_pem,
                                              const std::string& key_pem) {
  // The memory BIOs read the strings in place and do not copy them, so both strings must stay
  // alive until the PEM calls are done.
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  // One certificate is read, the first in the text. A BIO that could not be made counts as a
  // certificate or key that does not parse.
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cert_bio);
  BIO_free(key_bio);
  std::unique_ptr<httplib::SSLServer> server;
  // The server's context takes references of its own.
  if (cert != nullptr && key != nullptr) server = std::make_unique<httplib::SSLServer>(cert, key);
  // Both calls give up this function's own references. They accept null, so the case where just
  // one of the two parsed needs no branch.
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

// "Bearer " is 7 characters long, so a value of 7 or fewer carries no token, while "bearer x" with
// 8 passes. The scheme matches in either case, and the token itself is not compared with anything.
bool hasBearer(const httplib::Request& request) {
  const std::string value = request.get_header_value("Authorization");
  if (value.size() <= 7) return false;
  std::string scheme = value.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "bearer ";
}

// The document URL's path and authority, for documents the emulator serves itself.
struct UrlParts {
  std::string scheme_host_port;  // "https://127.0.0.1:8443"
  // Filled in as 443 or 80 when the URL names no port, whereas scheme_host_port then has none.
  std::string port;
  // Without the query and fragment, and "/" when the URL ends after the host.
  std::string path;
};

std::optional<UrlParts> splitUrl(const std::string& url) {
  // The groups are scheme, host (or an IPv6 address in brackets), port digits and path. The path
  // stops at "?" or "#" and the final part swallows the rest: host:8443/a/b?x=1 after the scheme
  // gives port "8443" and path "/a/b".
  static const std::regex shape(R"(^(https?)://([^/?#:]+|\[[^\]]+\])(?::([0-9]+))?([^?#]*).*$)");
  std::smatch match;
  if (!std::regex_match(url, match, shape)) return std::nullopt;
  UrlParts parts;
  parts.port = match[3].matched ? match[3].str() : (match[1] == "https" ? "443" : "80");
  parts.scheme_host_port = match[1].str() + "://" + match[2].str() +
                           (match[3].matched ? ":" + match[3].str() : std::string());
  parts.path = match[4].str().empty() ? "/" : match[4].str();
  return parts;
}

// Worker threads per listener. A kept-alive connection holds its worker
// until it closes, and `list` keeps 16 connections open to each host.
constexpr std::size_t kWorkers = 32;

// Binds `server` to `port` of `address` (0: any free port) and returns the
// port, or 0 when it cannot. cpp-httplib listens with a backlog of 5, which
// a burst of connections (16 from `list` at once) overflows: the kernel
// drops the surplus handshakes and the client repeats them a second later.
// So the socket listens again with the system's backlog.
int Listen(httplib::Server& server, const std::string& address, int port) {
  // The server calls this when it starts to listen and owns the pool it gets, so nothing here
  // deletes it.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  int socket = -1;
  // A callback set here replaces the library's own, so it calls the default options itself. It
  // also hands out the raw descriptor, which the second listen call below needs.
  server.set_socket_options([&socket](int created) {
    httplib::default_socket_options(created);
    socket = created;
  });
  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port(address);
  } else if (server.bind_to_port(address.c_str(), port)) {
    bound = port;
  }
  // The test of `bound` comes first, so a failed bind never gets as far as the listen call.
  if (bound <= 0 || ::listen(socket, SOMAXCONN) != 0) return 0;
  return bound;
}

}  // namespace

// What the handlers share. After the constructor nothing here writes to the fixture, so it is read
// without the mutex, and the pointers that findSpace and findApp return into it stay valid.
struct Emulator::State {
  Json fixture = Json::object();
  // The directory of the fixture file, from which the "document" paths of its apps are resolved.
  std::filesystem::path fixture_dir;
  std::mutex mutex;  // guards jobs and next_job
  // Jobs are added by `submit` and not removed, so an archive can be downloaded repeatedly while
  // the emulator lives.
  std::map<std::string, Job> jobs;
  int next_job = 1;

  // The first space with this guid, or null. A space without a text guid reads as "", which the
  // routes cannot ask for, as their patterns need at least one character.
  const Json* findSpace(const std::string& guid) const {
    if (!fixture.contains("spaces")) return nullptr;
    for (const auto& space : fixture["spaces"]) {
      if (text(space, "guid") == guid) return &space;
    }
    return nullptr;
  }
  // The app and the space that holds it.
  std::pair<const Json*, const Json*> findApp(const std::string& key, bool by_name) const {
    // Document URLs look apps up by name and the API by guid. The first match in fixture order
    // wins, so of two apps with one name in different spaces the earlier one answers. The two
    // pointers are either both set or both null.
    if (!fixture.contains("spaces")) return {nullptr, nullptr};
    for (const auto& space : fixture["spaces"]) {
      if (!space.contains("apps")) continue;
      for (const auto& app : space["apps"]) {
        if (text(app, by_name ? "name" : "guid") == key) return {&app, &space};
      }
    }
    return {nullptr, nullptr};
  }
  // The document an app serves at "/apps/<name>" + OPENAPI_SPEC.
  std::optional<std::string> appDocument(const std::string& name, const std::string& path) const {
    auto [app, space] = findApp(name, true);
    if (app == nullptr || !app->contains("document")) return std::nullopt;
    // A missing environment becomes an empty object, which leads to an empty OPENAPI_SPEC and so
    // to no document.
    const Json environment = app->value("environment", Json::object());
    const std::string spec = text(environment, "OPENAPI_SPEC");
    // The leading slash is optional in the fixture: "openapi.json" and "/openapi.json" both answer
    // to the path "/openapi.json". Any other path of the app has no document.
    if (spec.empty() || (spec.starts_with("/") ? spec : "/" + spec) != path) return std::nullopt;
    try {
      // A relative "document" is taken from the fixture's directory; an absolute one replaces that
      // directory, as the path operator does. A file that cannot be read ends as an absent
      // document, not as an exception inside a handler.
      return readFile(fixture_dir / text(*app, "document"));
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
};

// `options` has been moved from by the time the body runs, so the body reads options_. Without a
// fixture file the state keeps its empty object, and lookups of spaces and apps find nothing.
Emulator::Emulator(Options options) : options_(std::move(options)), state_(new State) {
  if (!options_.fixture.empty()) {
    // With exceptions turned off, broken JSON gives a discarded value. That is no object either,
    // so one test covers both broken text and JSON of another type.
    state_->fixture = Json::parse(readFile(options_.fixture), nullptr, false);
    if (!state_->fixture.is_object()) {
      throw std::runtime_error(options_.fixture.string() + " is not a JSON object");
    }
    state_->fixture_dir = options_.fixture.parent_path();
  }
  // Zero stages make the first status poll answer FINISHED.
  if (options_.polls_per_stage < 0) options_.polls_per_stage = 0;
}

// The threads must be joined before the members go: the handlers use state_ and the servers, and
// destroying a std::thread that is still joinable ends the process.
Emulator::~Emulator() { Stop(); }

const Json& Emulator::Fixture() const { return state_->fixture; }

// Takes the port that was really bound, so with port 0 in the options the result is of use after
// Start, not before.
std::string Emulator::Url() const {
  return "http://" + options_.address + ":" + std::to_string(port_);
}

// Empty as long as no HTTPS listener is bound.
std::string Emulator::TlsUrl() const {
  return tls_port_ == 0 ? "" : "https://" + options_.address + ":" + std::to_string(tls_port_);
}

// Workers of both listeners call this, so the mutex keeps their lines whole. Each line is flushed
// at once and can be read while the emulator runs.
void Emulator::log(const std::string& line) {
  if (options_.log == nullptr) return;
  std::lock_guard lock(log_mutex_);
  *options_.log << line << std::endl;
}

// Keeps the scheme and hides the rest: "Bearer abc" becomes "Bearer ***". A value without a blank
// has no scheme to tell apart from the credential, so all of it is hidden.
std::string MaskAuthorization(const std::string& value) {
  const auto blank = value.find(' ');
  if (blank == std::string::npos) return "***";
  return value.substr(0, blank) + " ***";
}

// Both listeners are bound before either thread starts. A port or certificate that cannot be used
// therefore throws with no thread running, and port_ and tls_port_ are settled before a handler
// reads them.
void Emulator::Start() {
  // Half a pair counts as none: a certificate without its key leaves HTTPS off and raises no
  // error.
  const bool tls_files = !options_.tls_cert.empty() && !options_.tls_key.empty();
  const bool tls_texts = !options_.tls_cert_pem.empty() && !options_.tls_key_pem.empty();
  const bool tls = tls_files || tls_texts;
  server_ = std::make_unique<httplib::Server>();
  // The handlers go in before the server listens, since its handler lists are not locked against
  // requests being served.
  route(*server_, false);
  port_ = Listen(*server_, options_.address, options_.port);
  if (port_ <= 0) {
    throw std::runtime_error("cannot listen on " + options_.address + ":" +
                             std::to_string(options_.port));
  }
  if (tls) {
    // Files win when both files and PEM texts are given.
    if (tls_files) {
      tls_server_ =
          std::make_unique<httplib::SSLServer>(options_.tls_cert.c_str(), options_.tls_key.c_str());
    } else {
      tls_server_ = pemServer(options_.tls_cert_pem, options_.tls_key_pem);
    }
    // pemServer reports failure as null, whereas the constructor that takes file names gives an
    // object that says so through is_valid. Both tests are needed.
    if (!tls_server_ || !tls_server_->is_valid()) {
      throw std::runtime_error(tls_files
                                   ? "cannot use the certificate " + options_.tls_cert.string() +
                                         " with its key " + options_.tls_key.string()
                                   : std::string("cannot use the certificate given"));
    }
    route(*tls_server_, true);
    tls_port_ = Listen(*tls_server_, options_.address, options_.tls_port);
    if (tls_port_ <= 0) {
      throw std::runtime_error("cannot listen on " + options_.address + ":" +
                               std::to_string(options_.tls_port));
    }
    // listen_after_bind blocks until the server is stopped, so each listener needs a thread of its
    // own.
    tls_thread_ = std::thread([this] { tls_server_->listen_after_bind(); });
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// Stopping comes before joining because the threads return only once their servers stop. A second
// call finds nothing left to join, so the destructor can follow an explicit Stop.
void Emulator::Stop() {
  if (server_) server_->stop();
  if (tls_server_) tls_server_->stop();
  if (thread_.joinable()) thread_.join();
  if (tls_thread_.joinable()) tls_thread_.join();
}

void Emulator::route(httplib::Server& server, bool documents_only) {
  // Refers to the object behind state_, not to a local, so handlers that capture it by reference
  // can use it after route has returned.
  State& state = *state_;
  const std::string listener = documents_only ? "https" : "http";
  server.set_logger([this, listener](const httplib::Request& request,
                                     const httplib::Response& response) {
    // The request line's target as sent: form fields (a refresh token among
    // them) travel in the body and stay out of the log.
    std::string line = "[" + listener + "] " + request.method + " " + request.target + " -> " +
                       std::to_string(response.status);
    if (request.has_header("Authorization")) {
      line +=
          " (Authorization: " + MaskAuthorization(request.get_header_value("Authorization")) + ")";
    }
    log(line);
  });

  // The documents of the fixture's apps, at "/apps/<name>" + OPENAPI_SPEC.
  server.Get(R"(/apps/([^/]+)(/.*))", [&state](const httplib::Request& request,
                                               httplib::Response& response) {
    // The second group keeps its leading slash: /apps/shop/docs/api.yaml gives "shop" and
    // "/docs/api.yaml", the form that appDocument compares.
    const auto document = state.appDocument(request.matches[1].str(), request.matches[2].str());
    if (!document) {
      response.status = 404;
      response.set_content("Not Found\n", "text/plain");
      return;
    }
    // The type comes from reading the text, not from the file's name. Whatever does not read as
    // JSON is sent as YAML.
    const bool json = ReadDocument(*document).is_json;
    response.set_content(*document, json ? "application/json" : "text/x-yaml; charset=utf-8");
  });
  // The HTTPS listener ends here; the services below exist on the plain one alone.
  if (documents_only) return;

  // The text of a document named by URL: the emulator's own documents are
  // looked up, other URLs fetched.
  auto fetch = [this, &state](const std::string& url) -> std::optional<std::string> {
    const auto parts = splitUrl(url);
    if (!parts) return std::nullopt;
    static const std::regex own(R"(/apps/([^/]+)(/.*))");
    std::smatch match;
    // Ports are compared, not hosts, so the emulator's documents are found under whichever host
    // name the URL uses. The test for 0 keeps an absent HTTPS listener from matching a URL that
    // names port 0.
    const bool our_port = parts->port == std::to_string(port_) ||
                          (tls_port_ != 0 && parts->port == std::to_string(tls_port_));
    if (our_port && std::regex_match(parts->path, match, own)) {
      // The lookup spares a request to this same server, which would take a second worker while
      // the current one waits.
      return state.appDocument(match[1].str(), match[2].str());
    }
    httplib::Client client(parts->scheme_host_port);
    // Redirects are followed, so the status tested below is that of the last answer.
    client.set_follow_location(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(15);
    // splitUrl leaves the query out of the path, so it is taken from the URL again: "?v=2" must
    // reach the other server.
    const auto query = url.find('?');
    auto result = client.Get(parts->path + (query == std::string::npos ? "" : url.substr(query)));
    if (!result || result->status != 200) return std::nullopt;
    return result->body;
  };

  // Validation: 200 with PASS or FAIL and the findings; 400 for text that is
  // no document; 503 when a URL cannot be read.
  auto validate = [](const std::string& text, httplib::Response& response) {
    const ParsedDocument document = ReadDocument(text);
    if (!document.ok) {
      parseError(response, "The document is neither JSON nor YAML.", {}, document.error);
      return;
    }
    const Findings findings = CheckDocument(document.value);
    Json errors = Json::array();
    for (const auto& problem : findings.errors) {
      errors.push_back(
          {{"path", problem.path.empty() ? "/" : problem.path}, {"keyword", problem.keyword}});
    }
    Json warnings = Json::array();
    // The inner braces make an object of the warning. With one pair of braces the list would
    // become the array ["message", warning].
    for (const auto& warning : findings.warnings) warnings.push_back({{"message", warning}});
    // Errors alone decide the status; a document that has just warnings still passes.
    sendJson(response, 200,
             {{"status", findings.errors.empty() ? "PASS" : "FAIL"},
              {"details", {{"errors", errors}, {"warnings", warnings}}}});
  };
  // On false the 401 answer is already written, so a handler has only to return.
  auto authorized = [](const httplib::Request& request, httplib::Response& response) {
    if (hasBearer(request)) return true;
    serviceError(response, 401, "A bearer token is required.");
    return false;
  };

  // The capture by value copies `authorized`, `fetch` and `validate` into the handler. They are
  // locals of route and are gone when the first request arrives, so a capture by reference would
  // dangle.
  server.Post("/sdkgen/api/validate", [=, this](const httplib::Request& request,
                                                httplib::Response& response) {
    if (!authorized(request, response)) return;
    const std::string url = request.get_param_value("url");
    if (url.empty()) return parseError(response, "The query parameter url is missing.", {});
    const auto text = fetch(url);
    if (!text) return serviceError(response, 503, ": the document at " + url + " cannot be read.");
    validate(*text, response);
  });
  server.Post("/sdkgen/api/validate/upload",
              [=, this](const httplib::Request& request, httplib::Response& response) {
                if (!authorized(request, response)) return;
                if (!request.has_file("file")) {
                  return parseError(response, "The form has no part named file.", {});
                }
                // The part's content is what counts; its file name and type play no role.
                validate(request.get_file_value("file").content, response);
              });
  server.Post("/sdkgen/api/validate/raw",
              [=, this](const httplib::Request& request, httplib::Response& response) {
                if (!authorized(request, response)) return;
                validate(request.body, response);
              });

  // Generation: 201 with the job; the job's "url" is where its archive is
  // downloaded once the status says FINISHED.
  auto submit = [&state](const httplib::Request& request, httplib::Response& response,
                         const std::string& name, const std::string& platform,
                         const std::string& text) {
    // The checks run from cheap to costly, and the first that fails gives the answer: platform,
    // name, readable text, structure. No job exists until all of them have passed and the archive
    // is made.
    if (!IsKnownPlatform(platform)) {
      return parseError(response, "Unknown platform " + platform + ".", {{"/platform", "enum"}});
    }
    if (name.empty()) return parseError(response, "The SDK has no name.", {{"/name", "required"}});
    const ParsedDocument document = ReadDocument(text);
    if (!document.ok) {
      return parseError(response, "The document is neither JSON nor YAML.", {}, document.error);
    }
    const Findings findings = CheckDocument(document.value);
    if (!findings.errors.empty()) {
      return parseError(response, "The OpenAPI document is not valid.", findings.errors);
    }
    // The whole archive is made within this request. The stages that the status route reports
    // later are counted, not worked through.
    auto archive = BuildSdkArchive(name, platform, text, document);
    if (!archive) return serviceError(response, 503, "The archive could not be made.");
    std::string id;
    {
      // The lock covers the counter and the table alone. Building the archive under it would hold
      // up every status poll and download meanwhile.
      std::lock_guard lock(state.mutex);
      // The counter makes the id unique within this emulator, and the 12 random digits tell apart
      // jobs of different runs. The first job gets "1-" and the digits.
      id = std::to_string(state.next_job++) + "-" + randomHex(12);
      // Stored before the answer is sent, so the id works as soon as the client has it. The 0 is
      // the count of status polls.
      state.jobs[id] = Job{name, platform, std::move(*archive), 0};
    }
    // Taking the Host header makes the links use the name under which the client reached the
    // emulator. The scheme is fixed because these routes are on the plain listener.
    const std::string base = "http://" + request.get_header_value("Host");
    sendJson(response, 201,
             {{"start", kTimestamp},
              {"message", "Generation of " + name + " for " + platform + " has started."},
              {"job",
               {{"id", id},
                {"url", base + "/sdkgen/api/generator/" + id + "/download"},
                {"docs", base + "/sdkgen/api/generator/" + id + "/docs"}}},
              {"errors", Json::array()}});
  };

  // Has to be registered before the pattern with two free segments: upload/java matches both, and
  // the first handler that matches gets the request. For the same reason that later route cannot
  // take an SDK named "upload".
  server.Post(R"(/sdkgen/api/generator/upload/([^/]+))",
              [=, this](const httplib::Request& request, httplib::Response& response) {
                if (!authorized(request, response)) return;
                if (!request.has_file("file")) {
                  return parseError(response, "The form has no part named file.", {});
                }
                // A missing name parameter arrives as empty text, which `submit` refuses.
                submit(request, response, request.get_param_value("name"), request.matches[1].str(),
                       request.get_file_value("file").content);
              });
  // Name and platform come from the path, in this order, and the document is the request body
  // itself.
  server.Post(R"(/sdkgen/api/generator/([^/]+)/([^/]+))", [=, this](const httplib::Request& request,
                                                                    httplib::Response& response) {
    if (!authorized(request, response)) return;
    submit(request, response, request.matches[1].str(), request.matches[2].str(), request.body);
  });
  server.Post(R"(/sdkgen/api/generator/([^/]+))", [=, this](const httplib::Request& request,
                                                            httplib::Response& response) {
    if (!authorized(request, response)) return;
    // A body that is not JSON gives a discarded value, which the next test refuses together with
    // arrays and plain values.
    const Json descriptor = Json::parse(request.body, nullptr, false);
    if (!descriptor.is_object()) {
      return parseError(response, "The request body is not a job description.", {});
    }
    const std::string url = text(descriptor, "swaggerUrl");
    // A descriptor without "swaggerUrl" passes empty text, which splitUrl does not match, so it
    // ends in the same answer as a document that cannot be fetched: 400 here, where the validation
    // route gives 503.
    const auto document = fetch(url);
    if (!document) {
      return parseError(response, "The document at " + url + " cannot be read.",
                        {{"/swaggerUrl", "format"}});
    }
    submit(request, response, text(descriptor, "name"), request.matches[1].str(), *document);
  });

  server.Get(
      R"(/sdkgen/api/generator/([^/]+)/status)",
      [=, this, &state](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        // Held to the end because the poll count is changed and the job's fields are read below.
        std::lock_guard lock(state.mutex);
        auto job = state.jobs.find(request.matches[1].str());
        if (job == state.jobs.end()) return serviceError(response, 404, "No such job.");
        // `polls` is the count before this request, and asking is what moves a job on. With two
        // polls per stage, requests 1 and 2 give NOT_STARTED, 3 and 4 RUNNING, and the fifth
        // FINISHED.
        const int polls = job->second.polls++;
        const int stage = options_.polls_per_stage;
        // A list with one object in it; the extra braces keep the pair from becoming a plain
        // array.
        Json messages = Json::array({{{"message", "Job queued"}}});
        std::string status = "FINISHED";
        if (polls < stage) {
          status = "NOT_STARTED";
        } else if (polls < 2 * stage) {
          status = "RUNNING";
          messages.push_back({{"message", "Generating " + job->second.platform + " sources"}});
        } else {
          messages.push_back({{"message", "Generating " + job->second.platform + " sources"}});
          messages.push_back({{"message", "Archive ready"}});
        }
        sendJson(response, 200, {{"messages", messages}, {"status", status}});
      });
  server.Get(R"(/sdkgen/api/generator/([^/]+)/download)",
             [=, this, &state](const httplib::Request& request, httplib::Response& response) {
               if (!authorized(request, response)) return;
               std::lock_guard lock(state.mutex);
               auto job = state.jobs.find(request.matches[1].str());
               if (job == state.jobs.end()) return serviceError(response, 404, "No such job.");
               // The stored count already includes the last poll. With two polls per stage it is 4
               // after the last RUNNING, which is refused, and 5 after the first FINISHED, which
               // passes. Even with zero stages one status request must come first.
               if (job->second.polls <= 2 * options_.polls_per_stage) {
                 return serviceError(response, 409, "The job has not finished yet.");
               }
               response.set_header("Content-Disposition",
                                   "attachment; filename=\"" + job->second.name + ".zip\"");
               response.set_content(job->second.archive, "application/zip");
             });

  // The Cloud Foundry API, version 2.
  auto apiAuthorized = [](const httplib::Request& request, httplib::Response& response) {
    // The same header test as for the generator, but the refusal is in the error form of this API.
    if (hasBearer(request)) return true;
    apiError(response, 401, 1000, "Invalid Auth Token", "CF-InvalidAuthToken");
    return false;
  };
  // One page of `resources` in the API's paging form; false after an error answer.
  auto page = [&state](const httplib::Request& request, httplib::Response& response,
                       const std::string& path, const Json& resources) {
    // The page size comes from the request, else from the fixture, else from the default.
    const int fixture_size = integer(state.fixture, "results_per_page", kDefaultPerPage);
    int per_page = fixture_size;
    int number = 1;
    try {
      if (request.has_param("results-per-page")) {
        per_page = std::stoi(request.get_param_value("results-per-page"));
      }
      if (request.has_param("page")) number = std::stoi(request.get_param_value("page"));
    } catch (const std::exception&) {
      // std::stoi throws on text without a leading number and on one too large for an int. Page 0
      // then leads into the error answer below.
      number = 0;
    }
    // Checks the fixture's size as well as the client's. The lower bound also keeps the division
    // below from dividing by zero.
    if (number < 1 || per_page < 1 || per_page > kMaxPerPage) {
      return apiError(response, 400, 10005,
                      "The query parameter is invalid: page must be at least 1 and "
                      "results-per-page from 1 to 100",
                      "CF-BadQueryParameter");
    }
    const int total = static_cast<int>(resources.size());
    // Rounds up: 101 resources at 50 a page give (101 + 49) / 50 = 3 pages, and none give 0.
    const int pages = (total + per_page - 1) / per_page;
    auto link = [&](int n) -> Json {
      // Null stands for a page that does not exist, so the last page has no next_url.
      if (n < 1 || n > pages) return nullptr;
      return path + "?order-direction=asc&page=" + std::to_string(n) +
             "&results-per-page=" + std::to_string(per_page);
    };
    Json slice = Json::array();
    // Page 3 of 101 resources at 50 a page starts at 100 and stops after one. A page past the end
    // stays empty and is still answered with 200.
    for (int i = (number - 1) * per_page; i < total && i < number * per_page; ++i) {
      slice.push_back(resources[static_cast<std::size_t>(i)]);
    }
    // The page just after the last still links back to the last one; pages further out have no
    // prev_url.
    sendJson(response, 200,
             {{"total_results", total},
              {"total_pages", pages},
              {"prev_url", number > 1 && number - 1 <= pages ? link(number - 1) : Json(nullptr)},
              {"next_url", link(number + 1)},
              {"resources", slice}});
  };
  auto uris = [this](const Json& app) -> Json {
    // A fixture that lists its own "uris" is passed on as it is, without the emulator's address.
    if (app.contains("uris") && app["uris"].is_array()) return app["uris"];
    // Prefers the HTTPS listener when there is one. The ports are read on each request, so they
    // are known even though route runs before the listeners are bound.
    const int port = tls_port_ != 0 ? tls_port_ : port_;
    return Json::array(
        {options_.address + ":" + std::to_string(port) + "/apps/" + text(app, "name")});
  };
  // The name, guid, buildpacks, environment, sizes and state come from the fixture; the other
  // entity values are fixed or made from the two guids.
  auto appResource = [](const Json& app, const Json& space) {
    const std::string guid = text(app, "guid");
    const std::string space_guid = text(space, "guid");
    // Both branches are wrapped in Json because the conditional operator needs one type. An absent
    // buildpack goes out as null, not as empty text.
    const Json detected = text(app, "detected_buildpack").empty()
                              ? Json(nullptr)
                              : Json(text(app, "detected_buildpack"));
    const Json buildpack =
        text(app, "buildpack").empty() ? Json(nullptr) : Json(text(app, "buildpack"));
    // The version ends in up to 12 characters of the app's guid, so it stays the same for one app
    // from one request to the next.
    return Json{{"metadata",
                 {{"guid", guid},
                  {"url", "/v2/apps/" + guid},
                  {"created_at", kTimestamp},
                  {"updated_at", kTimestamp}}},
                {"entity",
                 {{"name", text(app, "name")},
                  {"production", false},
                  {"space_guid", space_guid},
                  {"stack_guid", "9c1b1a4e-5a1b-4e0a-8d7f-0b0cf1e5a001"},
                  {"buildpack", buildpack},
                  {"detected_buildpack", detected},
                  {"environment_json", app.value("environment", Json::object())},
                  {"memory", integer(app, "memory", 256)},
                  {"instances", integer(app, "instances", 1)},
                  {"disk_quota", integer(app, "disk_quota", 1024)},
                  {"state", text(app, "state", "STARTED")},
                  {"version", "6f2c1d7e-0a9b-4c3d-8e5f-" +
                                  guid.substr(0, std::min<std::size_t>(12, guid.size()))},
                  {"command", nullptr},
                  {"console", false},
                  {"debug", nullptr},
                  {"staging_task_id", nullptr},
                  {"package_state", "STAGED"},
                  {"health_check_type", "port"},
                  {"health_check_timeout", nullptr},
                  {"staging_failed_reason", nullptr},
                  {"staging_failed_description", nullptr},
                  {"diego", true},
                  {"docker_image", nullptr},
                  {"package_updated_at", kTimestamp},
                  {"detected_start_command", ""},
                  {"enable_ssh", true},
                  {"docker_credentials_json", {{"redacted_message", "[PRIVATE DATA HIDDEN]"}}},
                  {"ports", Json::array({8080})},
                  {"space_url", "/v2/spaces/" + space_guid},
                  {"stack_url", "/v2/stacks/9c1b1a4e-5a1b-4e0a-8d7f-0b0cf1e5a001"},
                  {"routes_url", "/v2/apps/" + guid + "/routes"},
                  {"events_url", "/v2/apps/" + guid + "/events"},
                  {"service_bindings_url", "/v2/apps/" + guid + "/service_bindings"},
                  {"route_mappings_url", "/v2/apps/" + guid + "/route_mappings"}}}};
  };

  server.Get(R"(/v2/spaces/([^/]+)/apps)",
             [=, this, &state](const httplib::Request& request, httplib::Response& response) {
               if (!apiAuthorized(request, response)) return;
               const Json* space = state.findSpace(request.matches[1].str());
               if (space == nullptr) {
                 return apiError(response, 404, 40004,
                                 "The app space could not be found: " + request.matches[1].str(),
                                 "CF-SpaceNotFound");
               }
               Json resources = Json::array();
               // A space without "apps" gives an empty page, not an error. All apps are turned
               // into resources first, and `page` then cuts out the part asked for.
               for (const auto& app : space->value("apps", Json::array())) {
                 resources.push_back(appResource(app, *space));
               }
               // request.path carries no query, so `page` can add its own when it builds the
               // links.
               page(request, response, request.path, resources);
             });
  server.Get(R"(/v2/apps/([^/]+)/env)", [=, this, &state](const httplib::Request& request,
                                                          httplib::Response& response) {
    if (!apiAuthorized(request, response)) return;
    // Looks the app up by guid, unlike the document route, which goes by name.
    auto [app, space] = state.findApp(request.matches[1].str(), false);
    if (app == nullptr) {
      return apiError(response, 404, 100004,
                      "The app could not be found: " + request.matches[1].str(), "CF-AppNotFound");
    }
    // A client that joins one of these with OPENAPI_SPEC from environment_json below gets the
    // address at which the document is served, unless the fixture lists its own "uris".
    const Json routes = uris(*app);
    const std::string guid = text(*app, "guid");
    // The fallbacks 256 and 1024 repeat those of appResource; they must match for the two answers
    // about one app to agree.
    const Json application = {{"limits",
                               {{"fds", 16384},
                                {"mem", integer(*app, "memory", 256)},
                                {"disk", integer(*app, "disk_quota", 1024)}}},
                              {"application_name", text(*app, "name")},
                              {"application_uris", routes},
                              {"name", text(*app, "name")},
                              {"space_name", text(*space, "name")},
                              {"space_id", text(*space, "guid")},
                              {"uris", routes},
                              {"users", nullptr},
                              {"version", "6f2c1d7e-0a9b-4c3d-8e5f-000000000001"},
                              {"application_version", "6f2c1d7e-0a9b-4c3d-8e5f-000000000001"},
                              {"application_id", guid}};
    sendJson(response, 200,
             {{"staging_env_json", Json::object()},
              {"running_env_json", Json::object()},
              {"environment_json", app->value("environment", Json::object())},
              {"system_env_json", {{"VCAP_SERVICES", Json::object()}}},
              {"application_env_json", {{"VCAP_APPLICATION", application}}}});
  });
  server.Get(R"(/v2/users/([^/]+)/spaces)", [=, this, &state](const httplib::Request& request,
                                                              httplib::Response& response) {
    if (!apiAuthorized(request, response)) return;
    const Json user = state.fixture.value("user", Json::object());
    // The fixture describes one user, and any other guid is refused. Without a "user" the guid is
    // empty, which no path segment matches, so every request then gets 403.
    if (request.matches[1].str() != text(user, "guid")) {
      return apiError(response, 403, 10003,
                      "You are not authorized to perform the requested action", "CF-NotAuthorized");
    }
    const Json organization = state.fixture.value("organization", Json::object());
    const std::string org_guid = text(organization, "guid");
    Json resources = Json::array();
    // Every space of the fixture is listed, all under the one organization.
    for (const auto& space : state.fixture.value("spaces", Json::array())) {
      const std::string guid = text(space, "guid");
      // The "apps_url" made from this leads to the route for a space's apps above.
      const std::string base = "/v2/spaces/" + guid;
      resources.push_back({{"metadata",
                            {{"guid", guid},
                             {"url", base},
                             {"created_at", kTimestamp},
                             {"updated_at", kTimestamp}}},
                           {"entity",
                            {{"name", text(space, "name")},
                             {"organization_guid", org_guid},
                             {"space_quota_definition_guid", nullptr},
                             {"allow_ssh", true},
                             {"organization_url", "/v2/organizations/" + org_guid},
                             {"developers_url", base + "/developers"},
                             {"managers_url", base + "/managers"},
                             {"auditors_url", base + "/auditors"},
                             {"apps_url", base + "/apps"},
                             {"routes_url", base + "/routes"},
                             {"domains_url", base + "/domains"},
                             {"service_instances_url", base + "/service_instances"},
                             {"app_events_url", base + "/app_events"},
                             {"events_url", base + "/events"},
                             {"security_groups_url", base + "/security_groups"}}}});
    }
    page(request, response, request.path, resources);
  });

  // The token endpoint of the user-account service: a refresh grant renews
  // both tokens.
  server.Post("/oauth/token", [](const httplib::Request& request, httplib::Response& response) {
    // The scheme must be spelled "Basic" exactly, while hasBearer ignores case. What follows it is
    // not examined.
    const std::string basic = request.get_header_value("Authorization");
    if (!basic.starts_with("Basic ")) {
      return sendJson(
          response, 401,
          {{"error", "unauthorized"}, {"error_description", "Client authentication is required."}});
    }
    // cpp-httplib puts the fields of a URL-encoded form body among the parameters, so this reads
    // the grant from the body.
    if (request.get_param_value("grant_type") != "refresh_token") {
      return sendJson(response, 400,
                      {{"error", "unsupported_grant_type"},
                       {"error_description", "Only the refresh_token grant is offered."}});
    }
    if (request.get_param_value("refresh_token").empty()) {
      return sendJson(
          response, 401,
          {{"error", "invalid-token"}, {"error_description", "The refresh token is missing."}});
    }
    // Any refresh token that is not empty gets a new pair. The pair is not stored, and the
    // lifetime is announced but not enforced by the routes above.
    sendJson(response, 200,
             {{"access_token", "emulator-access-" + randomHex(24)},
              {"token_type", "bearer"},
              {"refresh_token", "emulator-refresh-" + randomHex(24)},
              {"expires_in", 599},
              {"scope", "cloud_controller.read cloud_controller.write openid"},
              {"jti", randomHex(32)}});
  });
}

}  // namespace oxtel::emulator
