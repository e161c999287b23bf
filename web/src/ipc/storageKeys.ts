export const ACCESS_TOKEN_KEY = "kivo_access_token";
export const REFRESH_TOKEN_KEY = "kivo_refresh_token";
export const AUTH_SESSION_KEY = "kivo_auth_session";
export const THEME_KEY = "kivo_theme";
// Read only by pages built for the local stand-in (see config.ts).
export const STAND_IN_CLOUD_KEY = "kivo_stand_in_cloud_base";
export const VIDEO_PARAMS_KEY_PREFIX = "kivo_video_params:";
export const LEGACY_REPLACEMENT_DRAFT_KEY_PREFIX = "kivo_video_replacement_";
export const LEGACY_BYOK_KEYS = [
  "kivo_provider_key",
  "kivo_text_model",
  "kivo_voice_model",
  "kivo_image_model",
  "kivo_video_model",
  "kivo_tts_api_key",
] as const;

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or blocked storage leaves the value in memory only for this page load.
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing to remove from a storage that cannot be reached.
  }
}
