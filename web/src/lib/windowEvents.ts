// Sent by every page that changes a project; the projects list reloads on it.
export const IMAGE_PROJECT_UPDATED = "kivo:image-project-updated";

export function announceProjectUpdate(): void {
  window.dispatchEvent(new Event(IMAGE_PROJECT_UPDATED));
}
