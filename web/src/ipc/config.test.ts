import { describe, expect, it } from "vitest";
import { chooseCloudBase } from "./config";

const BUILT_IN = "http://127.0.0.1:8787/api/v1";

describe("chooseCloudBase", () => {
  it.each([
    ["nothing stored", null, BUILT_IN],
    ["a stand-in on another port", "http://127.0.0.1:40123/api/v1", "http://127.0.0.1:40123/api/v1"],
    ["another host", "http://192.168.1.2:40123/api/v1", BUILT_IN],
    ["a name instead of the loopback address", "http://localhost:40123/api/v1", BUILT_IN],
    ["https", "https://127.0.0.1:40123/api/v1", BUILT_IN],
    ["another path", "http://127.0.0.1:40123/other", BUILT_IN],
    ["a trailing slash", "http://127.0.0.1:40123/api/v1/", BUILT_IN],
    ["a longer address that starts alike", "http://127.0.0.1:40123/api/v1.evil.example", BUILT_IN],
    ["an empty text", "", BUILT_IN],
  ])("%s", (_, stored, expected) => {
    expect(chooseCloudBase(BUILT_IN, stored)).toBe(expected);
  });
});
