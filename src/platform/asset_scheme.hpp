#pragma once

#include <webkit2/webkit2.h>

#include <atomic>

#include "state/app_state.hpp"

namespace kivo::platform {

inline constexpr const char* kAssetScheme = "kivo-asset";

// Answers kivo-asset:// requests from the workspace files. The read runs on the blocking pool;
// the request is finished back on the main loop. Until the state exists every request is 404.
class AssetScheme {
 public:
  explicit AssetScheme(WebKitWebContext* context);

  void connect(const state::AppState& state) { state_.store(&state); }

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);

  std::atomic<const state::AppState*> state_{nullptr};
};

}  // namespace kivo::platform
