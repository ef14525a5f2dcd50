#include "plugin/plugin.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "plugin/commands/command_metadata.h"
#include "plugin/commands/failure.h"
#include "plugin/commands/generate.h"
#include "plugin/commands/json_output.h"
#include "plugin/commands/list_apps.h"
#include "plugin/commands/session.h"
#include "plugin/commands/validate.h"
#include "plugin/i18n/i18n.h"
#include "sdk/cirrova/configuration/config_helpers/config_helpers.h"
#include "sdk/cirrova/terminal/color.h"
#include "sdk/cirrova/terminal/spinner.h"
#include "sdk/cirrova/terminal/ui.h"
#include "sdk/cirrova/trace/trace.h"
#include "sdk/cirrova/trace/traced_transport.h"
#include "sdk/common/http/curl_transport.h"
#include "sdk/common/http/lazy_transport.h"
#include "sdk/common/http/retrying_transport.h"
#include "sdk/plugin/token_renewal.h"
#include "version.h"

namespace oxtel::plugin {
namespace {

using i18n::T;

constexpr std::string_view kPluginName = "Oxtel-sdk-gen";
constexpr sdk::plugin::VersionType kVersion{version::kMajor, version::kMinor, version::kBuild};
constexpr sdk::plugin::VersionType kMinCliVersion{0, 4, 2};

// Runs `command` on `invocation`. A session that expired and could not be
// renewed, which any request may find, ends the command as a failure, with
// `spinner` stopped first.
template <class Command>
void runUntilSessionExpires(Command& command, util::cli::Context& invocation, sdk::terminal::UI& ui,
                            sdk::terminal::Spinner& spinner) {
  try {
    command.Run(invocation);
  } catch (const sdk::plugin::SessionExpired& expired) {
    spinner.Stop();
    commands::Fail(ui, commands::sessionExpiredMessage(expired.reason));
  }
}

// Runs `Command` on `invocation`. With --json, standard output is kept for
// the command's JSON document: messages (a failure, a usage error, help) go
// to standard error without colours, and no spinner draws.
template <class Command>
void runCommand(util::cli::Context& invocation, sdk::plugin::PluginContext& context,
                sdk::plugin::ProcessIo& io, commands::CommandServices& services) {
  if (!invocation.Bool(commands::kJsonFlag)) {
    auto ui = sdk::terminal::NewStdUI(io.in, io.out, io.stdin_fd);
    Command command(*ui, context, services);
    runUntilSessionExpires(command, invocation, *ui, services.uiSpinner);
    return;
  }
  util::Environment plain;
  plain.Set("CIRROVA_COLOR", "false");
  sdk::terminal::InitColorSupport(plain);
  // The help, which a usage error shows, was laid out in colour at start-up.
  invocation.app().Writer = &io.err;
  invocation.app().CommandHelpTemplate =
      sdk::terminal::Decolorize(invocation.app().CommandHelpTemplate);
  commands::CommandServices quiet{services.transport, io.in,   services.sleep, false,
                                  {-1, false},        &io.out, services.tmpDir};
  auto ui = sdk::terminal::NewStdUI(io.in, io.err, io.stdin_fd);
  Command command(*ui, context, quiet);
  try {
    runUntilSessionExpires(command, invocation, *ui, quiet.uiSpinner);
  } catch (const sdk::plugin::FatalCondition& condition) {
    // Standard output holds the JSON document or nothing.
    sdk::plugin::HandleFatalCondition(condition, io.err);
  }
}

// "retrying in 2 s: 503", the spinner's note while a request waits to be
// sent again.
std::string RetryNote(const sdk::http::RetryNotice& notice) {
  using sdk::http::FaultKind;
  std::string reason = std::to_string(notice.status);
  if (notice.status == 0) {
    switch (notice.fault) {
      case FaultKind::kRefused:
        reason = T("connection refused");
        break;
      case FaultKind::kNotConnected:
        reason = T("could not connect");
        break;
      case FaultKind::kReset:
        reason = T("connection lost");
        break;
      case FaultKind::kStalled:
        reason = T("transfer stalled");
        break;
      case FaultKind::kCutShort:
        reason = T("transfer cut short");
        break;
      case FaultKind::kTimedOut:
      case FaultKind::kOther:
        reason = T("timed out");
        break;
    }
  }
  const auto whole_seconds =
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(notice.delay).count());
  return T("retrying in {{.Seconds}} s: {{.Reason}}",
           {{"Seconds", std::to_string(whole_seconds)}, {"Reason", reason}});
}

sdk::http::RetryOptions RetryOptionsFor(commands::CommandServices& services) {
  sdk::http::RetryOptions options;
  options.sleep = services.sleep;
  options.on_retry = [&spinner =
                          services.uiSpinner](const std::optional<sdk::http::RetryNotice>& notice) {
    spinner.SetNote(notice ? RetryNote(*notice) : "");
  };
  return options;
}

}  // namespace

sdk::plugin::PluginMetadata SdkGenPlugin::GetMetadata() {
  sdk::plugin::PluginMetadata metadata;
  metadata.Name = std::string(kPluginName);
  metadata.Version = kVersion;
  metadata.MinCliVersion = kMinCliVersion;
  metadata.Namespaces = {commands::NAMESPACE};
  metadata.Commands = commands::GetPluginCommandDefinition();
  return metadata;
}

int SdkGenPlugin::Run(sdk::plugin::PluginContext& context, const std::vector<std::string>& args) {
  // Every request of the run goes through one transport, which renews an
  // expired access token once and repeats the request that met it. The
  // services outlive the handler below: a command that fails while the
  // spinner draws leaves it running, and it is stopped only when the run
  // ends, after the failure has been printed.
  const sdk::terminal::ProgressPlace progress = sdk::terminal::ChooseProgressPlace(
      io_.stdout_is_terminal, io_.stdout_fd, io_.stderr_is_terminal, io_.stderr_fd);
  commands::CommandServices services{nullptr,
                                     io_.in,
                                     io_.sleep ? io_.sleep : util::Sleeper(util::SleepFor),
                                     progress.draws,
                                     {progress.fd, progress.draws},
                                     nullptr,
                                     sdk::configuration::cirrovaTmpDir(env_)};
  // Below the renewal, a request that meets a transient fault is sent again
  // (what is safe to send again, see retrying_transport.h), and the
  // spinner says so while it waits. The trace sits right on the network (it
  // is set up with the transport, at the first request), so that it shows
  // every attempt, each repeated one too.
  services.transport = sdk::plugin::NewTokenRenewingTransport(
      sdk::http::NewRetryingTransport(sdk::http::NewLazyTransport([this] {
                                        return sdk::trace::TracedTransport(
                                            sdk::http::NewCurlTransport(env_));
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
  } catch (const sdk::plugin::FatalCondition& condition) {
    sdk::plugin::HandleFatalCondition(condition, io_.out);
  }
  if (auto closer = std::dynamic_pointer_cast<sdk::trace::Closer>(sdk::trace::Logger)) {
    (void)closer->Close();
  }
  return status;
}

util::cli::App GetPluginAppDefinition(std::string_view pluginName,
                                      sdk::plugin::PluginContext& context, int major, int minor,
                                      int build, sdk::plugin::ProcessIo& io,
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
