import type { CreationType } from "./creationTypes";

// Small line drawings, one per creation type.
export function CardArt({ type }: { type: CreationType }) {
  return (
    <svg className="card-art" viewBox="0 0 120 80" aria-hidden="true">
      {type === "image" && (
        <>
          <rect x="18" y="12" width="84" height="56" rx="8" />
          <circle cx="42" cy="32" r="7" />
          <path d="M22 62l26-22 16 14 12-10 22 18" />
        </>
      )}
      {type === "comic" && (
        <>
          <rect x="14" y="10" width="40" height="28" rx="4" />
          <rect x="62" y="10" width="44" height="28" rx="4" />
          <rect x="14" y="44" width="92" height="26" rx="4" />
          <path d="M74 20h20M74 28h12M24 56h30" />
        </>
      )}
      {type === "video" && (
        <>
          <rect x="14" y="14" width="92" height="52" rx="8" />
          <path d="M52 28v24l20-12z" />
          <path d="M14 24h92M14 56h92" />
        </>
      )}
      {type === "replacement" && (
        <>
          <circle cx="40" cy="30" r="10" />
          <path d="M22 66c2-12 10-18 18-18s16 6 18 18" />
          <circle cx="82" cy="30" r="10" strokeDasharray="4 4" />
          <path d="M64 66c2-12 10-18 18-18s16 6 18 18" strokeDasharray="4 4" />
          <path d="M54 22h12l-4-4M66 38H54l4 4" />
        </>
      )}
    </svg>
  );
}
