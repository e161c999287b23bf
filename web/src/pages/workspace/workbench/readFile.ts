export function readFileBytes(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    const failed = () => reject(reader.error ?? new Error("read failed"));
    reader.onload = () => (reader.result instanceof ArrayBuffer ? resolve(new Uint8Array(reader.result)) : failed());
    reader.onerror = failed;
    reader.onabort = failed;
    reader.readAsArrayBuffer(file);
  });
}
