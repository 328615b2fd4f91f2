#include "internal/add_on_state.h"

#include <iterator>

#include "utils/command_line.h"
#include "utils/text.h"

AddOnVerdict judgeAddOn(const AddOn& pinned, const AddOnState& state) {
  const std::string name = printedName(state.name), ns = printedName(state.ns);
  if (!state.installed) return {AddOnAction::Install, "missing"};
  if (state.status.starts_with("pending-") || state.status == "uninstalling")
    return {AddOnAction::Refuse, "add-on " + name + " in " + ns + " is " +
                                     printedName(state.status) +
                                     ": another helm command holds it; once none runs, " +
                                     helmWayOut(state.name, state.ns, state.status)};
  if (state.status == "failed") return {AddOnAction::Upgrade, "failed, upgrading over it"};
  const std::string prefix = std::string(pinned.chartName()) + "-";
  const std::string version(pinned.version);
  if (state.chart == prefix + version && state.status == "deployed") return {};
  if (state.chart == prefix + version)
    return {AddOnAction::Upgrade, printedName(state.status) + ", upgrading over it"};
  const std::string at =
      state.chart.starts_with(prefix) ? state.chart.substr(prefix.size()) : state.chart;
  return {AddOnAction::Upgrade, "at " + printedName(at) + " (pinned " + version + ")"};
}

std::string helmWayOut(const std::string& name, const std::string& ns, const std::string& status) {
  if (status == "uninstalling") return "helm uninstall " + shownWord(name) + " -n " + shownWord(ns);
  if (!status.starts_with("pending-")) return "";
  const char* verb = status == "pending-install" ? "uninstall" : "rollback";
  return "helm " + std::string(verb) + " " + shownWord(name) + " -n " + shownWord(ns);
}

std::vector<std::string> addOnListCommand(const std::string& context) {
  return statusCommands("", context, "", "").helmList;
}

Result<std::vector<AddOnVerdict>> judgeAddOns(const std::string& context,
                                              const std::string& helmList) {
  auto states = readAddOns(context, helmList);
  if (states.error) return {{}, states.error};
  std::vector<AddOnVerdict> verdicts;
  for (size_t i = 0; i < std::size(kAddOns); ++i)
    verdicts.push_back(judgeAddOn(kAddOns[i], states.value[i]));
  return {std::move(verdicts), std::nullopt};
}
