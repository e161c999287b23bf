import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import prettier from "eslint-config-prettier";
import jsxA11y from "eslint-plugin-jsx-a11y";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default defineConfig(
  // Vite bundles its config into a passing file beside it while a build or a test run starts.
  { ignores: ["dist/", "vite.config.ts.timestamp-*"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs["recommended-latest"],
  jsxA11y.flatConfigs.recommended,
  // Components reach the core only through hooks, which own the waiting, the dropping of late
  // answers and the errors; types may still be named anywhere.
  {
    files: ["**/*.tsx"],
    ignores: ["**/*.test.tsx", "src/test/**", "**/testFixtures.tsx", "**/testProject.tsx"],
    rules: {
      "@typescript-eslint/no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: [
                "**/ipc/commands",
                "**/ipc/commands/*",
                "**/ipc/invoke",
                "**/replacement/saveChain",
                "**/replacement/downloads",
              ],
              allowTypeImports: true,
              message: "Call the core from a hook, not from a component.",
            },
            {
              group: ["**/ipc", "**/ipc/workspace", "**/ipc/bridge"],
              importNames: ["openLocalWorkspace", "listen"],
              message: "Call the core from a hook, not from a component.",
            },
          ],
        },
      ],
    },
  },
  // Last, so layout is Prettier's alone.
  prettier,
);
