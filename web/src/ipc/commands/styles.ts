import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";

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

export interface StyleBody {
  name: string;
  prompt: string;
}

export const listStyles = () => invokeCmd<StyleOut[]>("list_styles");

export const createStyle = (body: StyleBody) => invokeCmd<StyleOut>("create_style", { body, ...cloudToken() });

export const updateStyle = (styleId: string, body: StyleBody) => invokeCmd<StyleOut>("update_style", { styleId, body });

// Without a name the style keeps the one it has.
export const finalizeStyle = (styleId: string, name?: string) =>
  invokeCmd<StyleOut>("finalize_style", { styleId, ...(name ? { name } : {}) });

export const regenerateStylePreview = (styleId: string) =>
  invokeCmd<StyleOut>("regenerate_style_preview", { styleId, ...cloudToken() });

export const deleteStyle = (styleId: string) => invokeCmd<null>("delete_style", { styleId });
