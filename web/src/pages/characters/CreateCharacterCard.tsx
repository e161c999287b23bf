import { ReferenceImageInput } from "../../features/ReferenceImageInput";
import type { VoiceCatalog } from "../../features/voices";
import type { StyleOut } from "../../ipc/commands";
import { LabeledField } from "../library/LabeledField";
import { newCharacterValid, type PersonForm, type ProductForm } from "./characterForms";
import type { CharacterKind } from "./characterRecords";
import { PersonFields, ProductFields } from "./CharacterFields";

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

export function CreateCharacterCard({
  kind,
  person,
  product,
  onPerson,
  onProduct,
  styles,
  catalog,
  creating,
  onSubmit,
}: CreateCharacterCardProps) {
  const valid = newCharacterValid(kind, person, product, styles);
  return (
    <form
      className="card library-card library-create"
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      <h2 className="card-title">{kind === "product" ? "新建产品" : "新建人物"}</h2>
      {kind === "product" ? (
        <ProductFields
          idPrefix="new-product"
          values={product}
          onChange={(values) => onProduct({ ...product, ...values })}
          styles={styles}
          disabled={creating}
          references={
            <ReferenceImageInput
              sources={product.references}
              disabled={creating}
              onChange={(references) => onProduct({ ...product, references })}
            />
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
              <ReferenceImageInput
                clothing
                sources={person.clothing}
                disabled={creating}
                onChange={(clothing) => onPerson({ ...person, clothing })}
              />
            }
          />
        </>
      )}
      <button type="submit" className="btn btn-primary btn-block" disabled={creating || !valid}>
        {creating ? "创建中…" : "创建"}
      </button>
      <p className="field-help">
        {kind === "product"
          ? "产品图生成后，请预览并保存，再到视频分镜绑定产品。"
          : "人物图生成后，请预览并保存；期间可继续创建下一个。"}
      </p>
    </form>
  );
}
