// A chosen file, or the data URL of a reference already stored. The first one is the main reference.
export type ReferenceSource = File | string;

export const MAX_REFERENCE_SOURCES = 3;
export const MAX_REFERENCE_BYTES = 10485760;
export const REFERENCE_ACCEPT = "image/jpeg,image/png,image/webp,.jpg,.jpeg,.png,.webp";

const ACCEPTED_TYPES = new Set(["image/jpeg", "image/png", "image/webp"]);
const JPEG_ALIASES = new Set(["image/jpg", "image/pjpeg"]);

// The image type a file is taken as, or null when neither its type nor its name settles one.
export function settledType(file: Pick<File, "type" | "name">): string | null {
  if (ACCEPTED_TYPES.has(file.type)) return file.type;
  if (JPEG_ALIASES.has(file.type)) return "image/jpeg";
  if (file.type !== "" && file.type !== "application/octet-stream") return null;
  const name = file.name.toLowerCase();
  if (name.endsWith(".jpg") || name.endsWith(".jpeg")) return "image/jpeg";
  if (name.endsWith(".png")) return "image/png";
  if (name.endsWith(".webp")) return "image/webp";
  return null;
}

export function isAcceptableFile(file: File): boolean {
  return settledType(file) !== null && file.size > 0 && file.size <= MAX_REFERENCE_BYTES;
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    const failed = () => reject(new Error("读取参考图失败，请重新选择"));
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : failed());
    reader.onerror = failed;
    reader.onabort = failed;
    reader.readAsDataURL(blob);
  });
}

// Data URLs in the order given; one unreadable file fails the whole list.
export function readReferenceSources(sources: readonly ReferenceSource[]): Promise<string[]> {
  return Promise.all(
    sources.map((source) => {
      if (typeof source === "string") return Promise.resolve(source);
      const type = settledType(source);
      if (!type) return Promise.reject(new Error("参考图仅支持 JPG、PNG 或 WebP"));
      return readAsDataUrl(type === source.type ? source : new Blob([source], { type }));
    }),
  );
}
