import { ReferenceImageInput } from "../../features/ReferenceImageInput";
import type { ReferenceSource } from "../../features/referenceSources";
import type { StyleOut } from "../../features/styles";
import type { VoiceCatalog } from "../../features/voices";
import { LabeledField } from "../library/LabeledField";
import { isActiveStyle, type CharacterKind } from "./characterRecords";
import { PersonFields, ProductFields, type PersonValues, type ProductValues } from "./CharacterFields";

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

export function personValid(form: PersonForm, styles: readonly StyleOut[]): boolean {
  return filled(form.name) && filled(form.appearance) && isActiveStyle(styles, form.styleId);
}

export function productValid(form: ProductForm, styles: readonly StyleOut[]): boolean {
  return filled(form.name) && filled(form.size) && (filled(form.description) || form.references.length > 0) && isActiveStyle(styles, form.styleId);
}

interface CreateCharacterCardProps {
  kind: CharacterKind;
  person: PersonForm;
  product: ProductForm;
  onPerson: (form: PersonForm) => void;
  onProduct: (form: ProductForm) => void;
  styles: readonly StyleOut[];
  catalog: VoiceCatalog;
  creating: boolean;
  onSubmit: () => void;
}

export function CreateCharacterCard({ kind, person, product, onPerson, onProduct, styles, catalog, creating, onSubmit }: CreateCharacterCardProps) {
  const valid = kind === "product" ? productValid(product, styles) : personValid(person, styles);
  return (
    <form
      className="library-card library-create"
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      <h2 className="library-card-title">{kind === "product" ? "新建产品" : "新建人物"}</h2>
      {kind === "product" ? (
        <ProductFields
          idPrefix="new-product"
          values={product}
          onChange={(values) => onProduct({ ...product, ...values })}
          styles={styles}
          disabled={creating}
          references={
            <ReferenceImageInput sources={product.references} disabled={creating} onChange={(references) => onProduct({ ...product, references })} />
          }
        />
      ) : (
        <>
          <LabeledField id="new-person-name" label="姓名">
            <input
              id="new-person-name"
              className="input"
              placeholder="角色名"
              value={person.name}
              disabled={creating}
              onChange={(e) => onPerson({ ...person, name: e.target.value })}
            />
          </LabeledField>
          <PersonFields
            idPrefix="new-person"
            values={person}
            onChange={(values) => onPerson({ ...person, ...values })}
            styles={styles}
            catalog={catalog}
            disabled={creating}
            references={
              <ReferenceImageInput clothing sources={person.clothing} disabled={creating} onChange={(clothing) => onPerson({ ...person, clothing })} />
            }
          />
        </>
      )}
      <button type="submit" className="btn btn-primary btn-block" disabled={creating || !valid}>
        {creating ? "创建中…" : "创建"}
      </button>
      <p className="field-help">{kind === "product" ? "产品图生成后，请预览并保存，再到视频分镜绑定产品。" : "人物图生成后，请预览并保存；期间可继续创建下一个。"}</p>
    </form>
  );
}
