export const CLOUD_BASE: string = __KIVO_CLOUD_BASE__;

export function cloudUrl(path: string): string {
  return CLOUD_BASE + path;
}
