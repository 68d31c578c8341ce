// The plan's steps by stage, for plan.cc to put in order.
#pragma once

#include <vector>

#include "driver/plan.h"

namespace hn {

std::vector<Step> applianceSteps();
std::vector<Step> vaultSteps();
std::vector<Step> handoverSteps();
std::vector<Step> finishingSteps();

/// For a step that every run takes.
inline bool always(const RunSettings&) {
  return true;
}

/// A finding for a sign-in or a read that the appliance answered 503: its services restart.
bool restarting(const Error& error);

/// Marks a sign-in's `report` as one that stops a run, for the reason `error` gives.
void signInWouldStop(CheckReport& report, const Error& error);

}  // namespace hn
