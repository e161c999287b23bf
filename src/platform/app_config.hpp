#pragma once

#include <string>
#include <vector>

namespace kivo::platform {

// The record the program is built with: identity, the one window, where the pages come from and
// the self-updater's settings. Nothing in it changes after the build.
struct AppConfig {
  struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the per-application folders
  } identity;

  struct Window {
    std::string label;
    std::string title;
    std::string content;  // the page of route "/"
    int width = 0;
    int height = 0;
  } window;

  struct Pages {
    std::string scheme;  // the embedded pages are served as scheme://host/
    std::string host;
    std::string origin() const { return scheme + "://" + host; }
  } pages;

  // Read by the self-updater: the feed, and the key every update must be signed with (Base64 of a
  // minisign public-key file); an empty key turns updates off until the maker's key pair exists.
  struct Updater {
    std::vector<std::string> endpoints;
    std::string pubkey;
  } updater;
};

// Builds the record; throws when it cannot be turned into the window's context.
AppConfig generate_app_config();

}  // namespace kivo::platform
