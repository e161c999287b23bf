/*
 * Fills the configuration record from fixed values and the release record, then checks it against
 * the embedded pages before handing it out.
 */
#include "platform/app_config.hpp"

#include <stdexcept>

#include "embedded/pages.hpp"
#include "platform/release_record.hpp"

namespace kivo::platform {

AppConfig generate_app_config() {
  AppConfig config;
  config.identity = {
      .product_name = "Mirevale", .version = release::version(), .identifier = "com.kivo.creator"};
  config.window = {
      .label = "main", .title = "Kivoland", .content = "index.html", .width = 800, .height = 600};
  config.pages = {.scheme = "kivo", .host = "localhost"};
  config.updater = {.endpoints = {release::update_feed()}, .pubkey = release::update_key()};

  // The window opens config.window.content, so a build whose embedded pages have no file of
  // exactly that name, "index.html", fails here instead of showing an empty window.
  bool has_content = false;
  for (const auto& file : embedded::pages())
    has_content |= file.name == config.window.content;
  if (!has_content)
    throw std::runtime_error("the window's page is not in the embedded pages");
  return config;
}

}  // namespace kivo::platform
