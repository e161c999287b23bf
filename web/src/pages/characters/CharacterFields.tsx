import type { ReactNode } from "react";
import { StylePicker } from "../../features/StylePicker";
import { VoicePicker } from "../../features/VoicePicker";
import type { VoiceCatalog } from "../../features/voices";
import type { StyleOut } from "../../ipc/commands";
import { LabeledField } from "../library/LabeledField";
import type { PersonValues, ProductValues } from "./characterForms";

interface ProductFieldsProps {
  idPrefix: string;
  values: ProductValues;
  onChange: (values: ProductValues) => void;
  styles: readonly StyleOut[];
  references: ReactNode;
  disabled?: boolean;
}

export function ProductFields({ idPrefix, values, onChange, styles, references, disabled }: ProductFieldsProps) {
  const set = (patch: Partial<ProductValues>) => onChange({ ...values, ...patch });
  return (
    <>
      <LabeledField id={`${idPrefix}-name`} label="名称">
        <input
          id={`${idPrefix}-name`}
          className="input"
          required
          maxLength={80}
          placeholder="例如 黑色保温杯"
          value={values.name}
          disabled={disabled}
          onChange={(e) => set({ name: e.target.value })}
        />
      </LabeledField>
      {references}
      <LabeledField id={`${idPrefix}-size`} label="尺寸参考">
        <input
          id={`${idPrefix}-size`}
          className="input"
          required
          maxLength={120}
          placeholder="例如 高约 22 厘米，直径约 7 厘米"
          value={values.size}
          disabled={disabled}
          onChange={(e) => set({ size: e.target.value })}
        />
        <p className="field-help">生成视频时用于参考人物和产品的比例。</p>
      </LabeledField>
      <LabeledField id={`${idPrefix}-style`} label="画风">
        <StylePicker
          id={`${idPrefix}-style`}
          value={values.styleId}
          styles={styles}
          disabled={disabled}
          onChange={(styleId) => set({ styleId })}
        />
      </LabeledField>
      <LabeledField id={`${idPrefix}-description`} label="产品说明">
        <textarea
          id={`${idPrefix}-description`}
          className="input textarea"
          rows={4}
          maxLength={1200}
          placeholder="例如 一个哑光黑色保温杯，杯盖顶部有银色标识"
          value={values.description}
          disabled={disabled}
          onChange={(e) => set({ description: e.target.value })}
        />
      </LabeledField>
    </>
  );
}

interface PersonFieldsProps {
  idPrefix: string;
  values: PersonValues;
  onChange: (values: PersonValues) => void;
  styles: readonly StyleOut[];
  catalog: VoiceCatalog;
  references: ReactNode;
  disabled?: boolean;
}

// Everything of a person but the name, which only the create form asks for.
export function PersonFields({ idPrefix, values, onChange, styles, catalog, references, disabled }: PersonFieldsProps) {
  const set = (patch: Partial<PersonValues>) => onChange({ ...values, ...patch });
  return (
    <>
      <LabeledField id={`${idPrefix}-appearance`} label="外貌描述">
        <textarea
          id={`${idPrefix}-appearance`}
          className="input textarea"
          rows={4}
          placeholder="提示：角色提示词，仅描述角色单一形象主体即可，无需填写背景、画风等无关信息。"
          value={values.appearance}
          disabled={disabled}
          onChange={(e) => set({ appearance: e.target.value })}
        />
      </LabeledField>
      {references}
      <LabeledField id={`${idPrefix}-style`} label="画风">
        <StylePicker
          id={`${idPrefix}-style`}
          value={values.styleId}
          styles={styles}
          disabled={disabled}
          onChange={(styleId) => set({ styleId })}
        />
      </LabeledField>
      <div className="field">
        <span className="field-label">参考音色</span>
        <VoicePicker
          label="参考音色"
          value={values.voiceId}
          catalog={catalog}
          disabled={disabled}
          onChange={(voiceId) => set({ voiceId })}
        />
      </div>
    </>
  );
}
