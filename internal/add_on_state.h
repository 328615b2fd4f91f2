#pragma once

// What to do about each add-on, judged from how helm lists it. Nothing here
// starts a process.

#include <string>
#include <vector>

#include "internal/add_ons.h"
#include "internal/status_report.h"
#include "utils/error.h"

// What an install run does about one add-on.
enum class AddOnAction {
  Keep,     // deployed at its pin
  Install,  // missing
  Upgrade,  // at another chart version, or failed: upgraded over, as helm does
  Refuse,   // pending-* or uninstalling: another helm operation holds it
};

struct AddOnVerdict {
  AddOnAction action = AddOnAction::Keep;
  // Keep: empty. Install, Upgrade: "missing", "at v1.20.0 (pinned v1.21.1)",
  // "failed, upgrading over it". Refuse: the refusal with the way out.
  std::string why;
};

// The verdict on `state`, the state of the pinned add-on `pinned`.
AddOnVerdict judgeAddOn(const AddOn& pinned, const AddOnState& state);

// The way out of an add-on or release `name` in `ns` left in `status`
// ("pending-upgrade"): "helm rollback <name> -n <ns>", for a pending install
// "helm uninstall <name> -n <ns>"; empty for a status that needs none.
std::string helmWayOut(const std::string& name, const std::string& ns, const std::string& status);

// The argument list that lists every release helm knows of on `context` in a
// status other than superseded or uninstalled, as JSON; Helm 3 and 4 read it alike.
std::vector<std::string> addOnListCommand(const std::string& context);

// The verdicts on the add-ons, in kAddOns's order, from the output of
// addOnListCommand(context); readAddOns's error for an output of another shape.
[[nodiscard]] Result<std::vector<AddOnVerdict>> judgeAddOns(const std::string& context,
                                                            const std::string& helmList);
