#include "plugin/sdk_gen_plugin.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "host/cirrova/configuration/config_helpers/config_helpers.h"
#include "host/cirrova/terminal/color.h"
#include "host/cirrova/terminal/spinner.h"
#include "host/cirrova/terminal/ui.h"
#include "host/cirrova/trace/http_exchanges.h"
#include "host/cirrova/trace/trace.h"
#include "host/common/http/curl_transport.h"
#include "host/common/http/lazy_transport.h"
#include "host/common/http/retrying_transport.h"
#include "host/plugin/token_renewal.h"
#include "plugin/commands/ci_report.h"
#include "plugin/commands/command_metadata.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/generate.h"
#include "plugin/commands/json_output.h"
#include "plugin/commands/list_apps.h"
#include "plugin/commands/session.h"
#include "plugin/commands/validate.h"
#include "plugin/i18n/i18n.h"
#include "version.h"

namespace oxtel::plugin {
namespace {

using i18n::T;

constexpr std::string_view kPluginName = "Oxtel-sdk-gen";
constexpr host::plugin::VersionType kVersion{version::kMajor, version::kMinor, version::kBuild};
constexpr host::plugin::VersionType kMinCliVersion{0, 4, 2};

// Runs `command` on `invocation`. A session that expired and could not be
// renewed, which any request may find, ends the command as a failure, with
// `spinner` stopped first.
template <class Command>
void runUntilSessionExpires(Command& command, util::cli::Context& invocation,
                            host::terminal::UI& ui, host::terminal::Spinner& spinner) {
  try {
    command.Run(invocation);
  } catch (const host::plugin::SessionExpired& expired) {
    spinner.Stop();
    commands::Fail(ui, commands::sessionExpiredMessage(expired.reason));
  }
}

// Runs `Command` on `invocation`. With --json (or validate's --format),
// standard output is kept for the command's document: messages (a failure,
// a usage error, help) go to standard error without colours, and no spinner
// draws.
template <class Command>
void runCommand(util::cli::Context& invocation, host::plugin::PluginContext& context,
                host::plugin::ProcessIo& io, commands::CommandServices& services) {
  const bool document =
      invocation.Bool(commands::kJsonFlag) || invocation.IsSet(commands::kFormatFlag);
  if (!document) {
    auto ui = host::terminal::NewStdUI(io.in, io.out, io.stdin_fd);
    Command command(*ui, context, services);
    runUntilSessionExpires(command, invocation, *ui, services.uiSpinner);
    return;
  }
  util::Environment plain;
  plain.Set("CIRROVA_COLOR", "false");
  host::terminal::InitColorSupport(plain);
  // The help, which a usage error shows, was laid out in colour at start-up.
  invocation.app().Writer = &io.err;
  invocation.app().CommandHelpTemplate =
      host::terminal::Decolorize(invocation.app().CommandHelpTemplate);
  commands::CommandServices quiet{services.transport, io.in,   services.sleep, false,
                                  {-1, false},        &io.out, services.tmpDir};
  auto ui = host::terminal::NewStdUI(io.in, io.err, io.stdin_fd);
  Command command(*ui, context, quiet);
  try {
    runUntilSessionExpires(command, invocation, *ui, quiet.uiSpinner);
  } catch (const host::plugin::FatalCondition& condition) {
    // Standard output holds the JSON document or nothing.
    host::plugin::HandleFatalCondition(condition, io.err);
  }
}

// "retrying in 2 s: 503", the spinner's note while a request waits to be
// sent again.
std::string RetryNote(const host::http::RetryNotice& notice) {
  using util::ErrorKind;
  std::string reason = std::to_string(notice.status);
  if (notice.status == 0) {
    switch (notice.fault) {
      case ErrorKind::kRefused:
        reason = T("connection refused");
        break;
      case ErrorKind::kNotConnected:
        reason = T("could not connect");
        break;
      case ErrorKind::kReset:
        reason = T("connection lost");
        break;
      case ErrorKind::kStalled:
        reason = T("transfer stalled");
        break;
      case ErrorKind::kCutShort:
        reason = T("transfer cut short");
        break;
      default:  // kTimedOut, kConnectTimedOut
        reason = T("timed out");
        break;
    }
  }
  const auto whole_seconds =
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(notice.delay).count());
  return T("retrying in {{.Seconds}} s: {{.Reason}}",
           {{"Seconds", std::to_string(whole_seconds)}, {"Reason", reason}});
}

host::http::RetryOptions RetryOptionsFor(commands::CommandServices& services) {
  host::http::RetryOptions options;
  options.sleep = services.sleep;
  options.on_retry =
      [&spinner = services.uiSpinner](const std::optional<host::http::RetryNotice>& notice) {
        spinner.SetNote(notice ? RetryNote(*notice) : "");
      };
  return options;
}

}  // namespace

host::plugin::PluginMetadata SdkGenPlugin::GetMetadata() {
  host::plugin::PluginMetadata metadata;
  metadata.Name = std::string(kPluginName);
  metadata.Version = kVersion;
  metadata.MinCliVersion = kMinCliVersion;
  metadata.Namespaces = {commands::NAMESPACE};
  metadata.Commands = commands::GetPluginCommandDefinition();
  return metadata;
}

int SdkGenPlugin::Run(host::plugin::PluginContext& context, const std::vector<std::string>& args) {
  // Every request of the run goes through one transport, which renews an
  // expired access token once and repeats the request that met it. The
  // services outlive the handler below: a command that fails while the
  // spinner draws leaves it running, and it is stopped only when the run
  // ends, after the failure has been printed.
  const host::terminal::ProgressPlace progress = host::terminal::ChooseProgressPlace(
      io_.stdout_is_terminal, io_.stdout_fd, io_.stderr_is_terminal, io_.stderr_fd);
  commands::CommandServices services{nullptr,
                                     io_.in,
                                     io_.sleep ? io_.sleep : util::Sleeper(util::SleepFor),
                                     progress.draws,
                                     {progress.fd, progress.draws},
                                     nullptr,
                                     host::configuration::cirrovaTmpDir(env_)};
  // Below the renewal, a request that meets a transient fault is sent again
  // (what is safe to send again, see retrying_transport.h), and the
  // spinner says so while it waits. The trace sits right on the network (it
  // is set up with the transport, at the first request), so that it shows
  // every attempt, each repeated one too.
  services.transport = host::plugin::NewTokenRenewingTransport(
      host::http::NewRetryingTransport(host::http::NewLazyTransport([this] {
                                         return host::trace::TracedTransport(
                                             host::http::NewCurlTransport(env_));
                                       }),
                                       RetryOptionsFor(services)),
      context);
  int status = 0;
  try {
    util::cli::App app = GetPluginAppDefinition(kPluginName, context, kVersion.Major,
                                                kVersion.Minor, kVersion.Build, io_, services);
    std::vector<std::string> command_line{std::string(kPluginName)};
    command_line.insert(command_line.end(), args.begin(), args.end());
    // Not zero for an unknown command or a rejected option.
    status = app.Run(command_line);
  } catch (const host::plugin::FatalCondition& condition) {
    host::plugin::HandleFatalCondition(condition, io_.out);
  }
  if (auto closer = std::dynamic_pointer_cast<host::trace::Closer>(host::trace::Logger)) {
    (void)closer->Close();
  }
  return status;
}

util::cli::App GetPluginAppDefinition(std::string_view pluginName,
                                      host::plugin::PluginContext& context, int major, int minor,
                                      int build, host::plugin::ProcessIo& io,
                                      commands::CommandServices& services) {
  util::cli::App app;
  app.CommandHelpTemplate = commands::COMMAND_HELP_TEMPLATE;
  app.Name = "cirrova " + std::string(pluginName);
  app.Version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  app.Writer = &io.out;
  app.ErrWriter = &io.err;
  app.SuggestionText = [](std::string_view option) {
    return T("Did you mean {{.Flag}}?", {{"Flag", std::string(option)}});
  };

  using Action = std::function<void(util::cli::Context&)>;
  const std::map<std::string, Action, std::less<>> actions = {
      {"generate",
       [&context, &io, &services](util::cli::Context& invocation) {
         runCommand<commands::generate>(invocation, context, io, services);
       }},
      {"validate",
       [&context, &io, &services](util::cli::Context& invocation) {
         runCommand<commands::validate>(invocation, context, io, services);
       }},
      {"list",
       [&context, &io, &services](util::cli::Context& invocation) {
         runCommand<commands::list>(invocation, context, io, services);
       }},
  };

  for (const util::cli::Command& definition : commands::CLI_COMMANDS) {
    util::cli::Command command;
    command.Name = definition.Name;
    command.Description = definition.Description;
    command.Usage = definition.Usage;
    command.UsageText = definition.UsageText;
    command.Flags = definition.Flags;
    command.action = actions.find(definition.Name)->second;
    app.Commands.push_back(std::move(command));
  }
  return app;
}

}  // namespace oxtel::plugin
