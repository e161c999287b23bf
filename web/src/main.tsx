import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { installCloseFlush } from "./shell/saveOnClose";
import "./styles/base.css";
import "./styles/shell.css";
import "./styles/auth.css";
import "./styles/entry.css";
import "./styles/projects.css";

installCloseFlush();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
