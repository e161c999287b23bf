import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vitest/config";

// The pages' cloud address is fixed when they are built; the demo build points it at the stand-in.
const cloudBase = (process.env.KIVO_CLOUD_BASE ?? "https://api.mirevale.com/api/v1").trim().replace(/\/+$/, "");
// Pages built for a stand-in on loopback may be pointed at another one at run time (see
// src/ipc/config.ts); pages built for the service may not.
const forStandIn = /^http:\/\/127\.0\.0\.1:\d+\/api\/v1$/.test(cloudBase);

// The window serves "/login" from "/login.html" and unknown paths from "/404.html"; every route is
// the same single-page entry, so each gets a copy of it.
const routeFiles = [
  "login",
  "register",
  "forgot-password",
  "projects",
  "projects/workspace",
  "projects/video-replacement",
  "projects/image-creation",
  "characters",
  "styles",
  "billing",
  "404",
];

function routePages(): Plugin {
  let outDir = "dist";
  return {
    name: "kivo-route-pages",
    apply: "build",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      for (const name of routeFiles) {
        const file = resolve(outDir, `${name}.html`);
        mkdirSync(dirname(file), { recursive: true });
        copyFileSync(resolve(outDir, "index.html"), file);
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), routePages()],
  define: { __KIVO_CLOUD_BASE__: JSON.stringify(cloudBase), __KIVO_STAND_IN__: JSON.stringify(forStandIn) },
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    environment: "jsdom",
    // The page tests share the machine with the core's tests; a typed form can take seconds then.
    // Nothing here measures speed, so the limit only has to catch a test that hangs.
    testTimeout: 20000,
    setupFiles: ["./src/test/setup.ts"],
    restoreMocks: true,
  },
});
