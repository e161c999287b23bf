#pragma once

#include "support/settings.hpp"

namespace kivo::testkit {

// Lets a test change kivo::settings() and puts the previous values back at the end.
class ScopedSettings {
 public:
  ScopedSettings() : saved_(settings()) {}
  ~ScopedSettings() { settings() = saved_; }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

  Settings* operator->() { return &settings(); }

 private:
  Settings saved_;
};

}  // namespace kivo::testkit
