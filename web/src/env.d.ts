declare const __KIVO_CLOUD_BASE__: string;
// True when the pages are built for a cloud stand-in on loopback.
declare const __KIVO_STAND_IN__: boolean;
