export interface StyleOut {
  id: string;
  name: string;
  prompt: string;
  preview_storage_key: string | null;
  type: string;
  status: string;
  error: string | null;
  editable: boolean;
}
