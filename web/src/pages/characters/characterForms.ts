import type { ReferenceSource } from "../../features/referenceSources";
import type { CharacterBody, StyleOut } from "../../ipc/commands";
import { isActiveStyle, type CharacterKind } from "./characterRecords";

export interface ProductValues {
  name: string;
  size: string;
  styleId: string;
  description: string;
}

export interface PersonValues {
  appearance: string;
  styleId: string;
  voiceId: string | null;
}

export interface PersonForm extends PersonValues {
  name: string;
  clothing: ReferenceSource[];
}

export interface ProductForm extends ProductValues {
  references: ReferenceSource[];
}

export const EMPTY_PERSON: PersonForm = { name: "", appearance: "", clothing: [], styleId: "", voiceId: null };
export const EMPTY_PRODUCT: ProductForm = { name: "", description: "", size: "", styleId: "", references: [] };

const filled = (text: string) => text.trim() !== "";

// The name is asked for only when a person is created.
export function personValid(values: PersonValues, styles: readonly StyleOut[]): boolean {
  return filled(values.appearance) && isActiveStyle(styles, values.styleId);
}

// A product is drawn from its description, its reference pictures or both.
export function productValid(values: ProductValues, referenceCount: number, styles: readonly StyleOut[]): boolean {
  return (
    filled(values.name) &&
    filled(values.size) &&
    (filled(values.description) || referenceCount > 0) &&
    isActiveStyle(styles, values.styleId)
  );
}

export function newCharacterValid(
  kind: CharacterKind,
  person: PersonForm,
  product: ProductForm,
  styles: readonly StyleOut[],
): boolean {
  if (kind === "product") return productValid(product, product.references.length, styles);
  return filled(person.name) && personValid(person, styles);
}

// The body of update_character; the reference pictures only when they are sent again.
export function productBody(values: ProductValues, sources?: string[]): CharacterBody {
  return {
    name: values.name,
    appearance: values.description,
    product_size: values.size,
    style_id: values.styleId,
    ...(sources ? { product_sources: sources } : {}),
  };
}

export function personBody(values: PersonValues, sources?: string[]): CharacterBody {
  return {
    appearance: values.appearance,
    style_id: values.styleId,
    voice_id: values.voiceId,
    ...(sources ? { clothing_sources: sources } : {}),
  };
}

// The body of create_character: a product says so, a person brings the name.
export function newCharacterBody(
  kind: CharacterKind,
  person: PersonForm,
  product: ProductForm,
  sources: string[],
): CharacterBody {
  if (kind === "product") return { kind: "product", ...productBody(product, sources) };
  return { name: person.name, ...personBody(person, sources) };
}
