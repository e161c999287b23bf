declare const __KIVO_CLOUD_BASE__: string;
