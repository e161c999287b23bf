import { readStorage, STAND_IN_CLOUD_KEY } from "./storageKeys";

// A stand-in of the cloud service listens on loopback; only such an address may stand in for the
// built-in one.
const STAND_IN_ADDRESS = /^http:\/\/127\.0\.0\.1:\d{1,5}\/api\/v1$/;

// The stored stand-in address when it is one, else the built-in address.
export function chooseCloudBase(builtIn: string, stored: string | null): string {
  return stored !== null && STAND_IN_ADDRESS.test(stored) ? stored : builtIn;
}

// Pages built for the local stand-in follow the stand-in address stored under
// STAND_IN_CLOUD_KEY: the end-to-end tests start their stand-in on a free port and store its
// address. Pages built for the service compile without this switch.
export const CLOUD_BASE: string = __KIVO_STAND_IN__
  ? chooseCloudBase(__KIVO_CLOUD_BASE__, readStorage(STAND_IN_CLOUD_KEY))
  : __KIVO_CLOUD_BASE__;

export function cloudUrl(path: string): string {
  return CLOUD_BASE + path;
}
