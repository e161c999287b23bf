#pragma once

#include "testkit/manual_time.hpp"
#include "testkit/scoped_settings.hpp"

namespace kivo::testkit {

// The manual clock and sleeper in force for as long as it lives. A fixture declares it before its
// CommandHarness: opening a workspace starts a billing recovery that reads the clock at once, and
// the harness's threads must have stopped before the settings are put back.
struct ManualClock {
  ManualClock() {
    settings_->sleeper = &time;
    settings_->clock = &time;
  }
  ScopedSettings settings_;
  ManualTime time;
};

}  // namespace kivo::testkit
