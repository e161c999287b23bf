#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/clock.hpp"

namespace kivo {

using namespace std::chrono_literals;

// Every time-out, back-off and poll interval of the core, in one place, so tests can shrink them.
// Each feature adds its own section; defaults are the production values.
struct Settings {
  struct Http {
    std::chrono::milliseconds connect_timeout = 15s;
  } http;

  struct Workspace {
    std::chrono::milliseconds account_check_timeout = 15s;
  } workspace;

  struct Llm {
    std::chrono::milliseconds completion_timeout = 1860s;  // the model may think for long
    std::chrono::milliseconds billing_attempt_timeout = 4s;
  } llm;

  struct Cloud {
    // When set, the cloud base address used instead of the environment's or the built-in one.
    std::optional<std::string> cloud_base_override;
    // When set, the temporary image host's origin used instead of the environment's or the
    // built-in one.
    std::optional<std::string> image_host_override;
  } cloud;

  struct Image {
    // One attempt of the cloud image request, from sending to the last byte of the answer.
    std::chrono::milliseconds request_timeout = 600s;
  } image;

  struct Db {
    // Waiting for a free pooled connection.
    std::chrono::milliseconds acquire_timeout = 30s;
    // A statement meeting another connection's lock waits this long before it fails.
    std::chrono::milliseconds busy_timeout = 5s;
    std::chrono::seconds max_connection_lifetime = 1800s;
    std::chrono::seconds max_connection_idle = 600s;
  } db;

  struct Ffmpeg {
    // How long the frame run of a project cover may take; none waits for it to end.
    std::optional<std::chrono::milliseconds> cover_frame_timeout;
    // A film join's run may take this much, plus the time per second of the video it reads.
    std::chrono::milliseconds join_base_limit = 120s;
    std::chrono::milliseconds join_limit_per_second = 2s;
    // One probe run, whatever the number of files it opens.
    std::chrono::milliseconds probe_limit = 20s;
    // Where the system installs FFmpeg, the last place looked at (tests move it to stand for a
    // machine without one).
    std::filesystem::path system_program = "/usr/bin/ffmpeg";
  } ffmpeg;

  struct Replacement {
    // Longest silence of the local model's worker: no line and no end within it ends the run.
    std::chrono::milliseconds analyze_silence_limit = 90s;
    std::chrono::milliseconds render_silence_limit = 1800s;
    // One person photo sent to the image host, from sending to the last byte of the answer.
    std::chrono::milliseconds person_upload_timeout = 30s;
    // The replacement request to the cloud, likewise.
    std::chrono::milliseconds submission_timeout = 140s;
    // SHA-256 of each file of the local model, lower-case hexadecimal.
    struct ModelDigests {
      std::string worker;                          // worker.py in the model's resource folder
      std::map<std::string, std::string> runtime;  // the unpacked runtime's files, by their path
    };
    // None means those recorded when the program was built; tests give their own model's.
    std::optional<ModelDigests> model_digests;
  } replacement;
  struct Updater {
    // Asking the update feed whether there is a newer version.
    std::chrono::milliseconds check_timeout = 15s;
    // Fetching the update archive, first byte to last.
    std::chrono::milliseconds download_timeout = 1800s;
  } updater;

  struct Jobs {
    // Between the passes of the storyboard billing recovery.
    std::chrono::milliseconds billing_recovery_pass_interval = 65s;
  } jobs;

  // Where waits go; tests install a recording sleeper.
  clock::Sleeper* sleeper = &clock::real_sleeper();
  const clock::Clock* clock = &clock::real_clock();
};

// The settings in force. Production code reads them; tests replace them with a scoped override.
Settings& settings();

}  // namespace kivo
