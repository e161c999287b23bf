/*
 * Gives each failure code a single compile-time spelling, then gathers them all in one array for
 * code that has to walk the whole set. AppError's factories take their codes from here, and its
 * constructor accepts the others directly. AppError copies the text into its own string and writes
 * it out as "code", so changing a value here changes what the pages receive.
 */
#pragma once

#include <array>
#include <string_view>

// The codes of AppError, the pages' vocabulary for telling failures apart. The pages' own list is
// generated from kAll (tools/command-table).
namespace kivo::error_code {

// The code AppError::error gives, for failures that carry no more specific one.
inline constexpr std::string_view error = "error";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view cancelled = "cancelled";
// Has no factory in AppError, unlike the three codes above, so it goes through the public
// constructor.
inline constexpr std::string_view invalid_token = "invalid_token";
inline constexpr std::string_view unauthorized = "unauthorized";
inline constexpr std::string_view insufficient_balance = "insufficient_balance";
inline constexpr std::string_view subscription_required = "subscription_required";
inline constexpr std::string_view model_not_configured = "model_not_configured";
inline constexpr std::string_view image_provider_error = "image_provider_error";
inline constexpr std::string_view llm_provider_error = "llm_provider_error";
inline constexpr std::string_view video_provider_error = "video_provider_error";
inline constexpr std::string_view invalid_image = "invalid_image";
inline constexpr std::string_view invalid_character = "invalid_character";
inline constexpr std::string_view invalid_style = "invalid_style";
inline constexpr std::string_view invalid_preview = "invalid_preview";
inline constexpr std::string_view missing_appearance = "missing_appearance";
inline constexpr std::string_view missing_script = "missing_script";
inline constexpr std::string_view no_images = "no_images";
inline constexpr std::string_view stale_image_references = "stale_image_references";
inline constexpr std::string_view replacement_submit_unknown = "replacement_submit_unknown";
inline constexpr std::string_view replacement_preview_outdated = "replacement_preview_outdated";
inline constexpr std::string_view replacement_conflict = "replacement_conflict";
inline constexpr std::string_view replacement_unavailable = "replacement_unavailable";
inline constexpr std::string_view invalid_replacement_media = "invalid_replacement_media";

// A constant declared above does not join this list by itself, and the compiler does not notice
// one left out: add it in both places. The element type and the length, 24 now, are deduced from
// the entries, so every entry must be a std::string_view.
inline constexpr std::array kAll = {
    error,
    not_found,
    cancelled,
    invalid_token,
    unauthorized,
    insufficient_balance,
    subscription_required,
    model_not_configured,
    image_provider_error,
    llm_provider_error,
    video_provider_error,
    invalid_image,
    invalid_character,
    invalid_style,
    invalid_preview,
    missing_appearance,
    missing_script,
    no_images,
    stale_image_references,
    replacement_submit_unknown,
    replacement_preview_outdated,
    replacement_conflict,
    replacement_unavailable,
    invalid_replacement_media,
};

}  // namespace kivo::error_code
