import { useEffect, useRef, useState } from "react";
import { ApiError, cloudUrl } from "../ipc";
import { PickerDialog } from "../shell/PickerDialog";
import { PickerTrigger } from "../shell/PickerTrigger";
import { PauseIcon, PlayIcon } from "./icons";
import { ToggleRow } from "./ToggleRow";
import { voiceSelection, type VoiceCatalog, type VoiceEntry } from "./voices";
import "./features.css";

const CATEGORIES = ["普通话", "其它"] as const;
const GENDERS = ["男声", "女声"] as const;
const AUDITION_FAILED = "音色试听失败，请刷新音色列表后重试";

interface VoicePickerProps {
  label: string;
  value: string | null;
  catalog: VoiceCatalog;
  onChange: (voiceId: string | null) => Promise<void> | void;
  disabled?: boolean;
}

function VoicePickerDialog({
  label,
  value,
  catalog,
  onChange,
  onClose,
}: Omit<VoicePickerProps, "disabled"> & { onClose: () => void }) {
  const chosen = voiceSelection(catalog.voices, value).selected;
  const [category, setCategory] = useState<string>(chosen?.category ?? "普通话");
  const [gender, setGender] = useState<string>(chosen?.gender ?? "男声");
  const [playing, setPlaying] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const player = useRef<HTMLAudioElement | null>(null);
  const audition = useRef(0);

  const stop = () => {
    audition.current += 1;
    player.current?.pause();
    setPlaying(null);
  };

  useEffect(() => {
    const audio = new Audio();
    audio.preload = "none";
    audio.onended = () => stop();
    audio.onerror = () => {
      if (!audio.getAttribute("src")) return;
      stop();
      setError(AUDITION_FAILED);
    };
    player.current = audio;
    return () => {
      audio.pause();
      player.current = null;
    };
  }, []);

  const play = (voice: VoiceEntry) => {
    if (playing === voice.id) {
      stop();
      return;
    }
    stop();
    setError(null);
    const audio = player.current;
    if (!audio) return;
    const mine = audition.current;
    audio.src = cloudUrl(voice.audio_path);
    setPlaying(voice.id);
    Promise.resolve(audio.play()).catch(() => {
      if (audition.current !== mine) return;
      stop();
      setError(AUDITION_FAILED);
    });
  };

  const choose = async (voiceId: string | null) => {
    stop();
    setSaving(true);
    setError(null);
    try {
      await onChange(voiceId);
      onClose();
    } catch (failure) {
      setError(failure instanceof ApiError && failure.message ? failure.message : "保存音色失败，请重试");
      setSaving(false);
    }
  };

  const shown = (catalog.voices ?? []).filter((voice) => voice.category === category && voice.gender === gender);
  let listNote: string | null = null;
  if (!catalog.failed && catalog.voices === null) listNote = "正在加载音色…";
  else if (!catalog.failed && shown.length === 0) listNote = "此分类暂无音色";

  return (
    <PickerDialog title={`选择${label}`} saving={saving} onClose={onClose}>
      <ToggleRow
        label="语言分类"
        options={CATEGORIES}
        value={category}
        onPick={(next) => {
          stop();
          setCategory(next);
        }}
      />
      <ToggleRow
        label="音色分类"
        options={GENDERS}
        value={gender}
        onPick={(next) => {
          stop();
          setGender(next);
        }}
      />
      <ul className="voice-options">
        {shown.map((voice) => {
          const isPlaying = playing === voice.id;
          const selected = voice.id === value;
          return (
            <li key={voice.id} className={`voice-option${selected ? " is-selected" : ""}`}>
              <button
                type="button"
                className="voice-audition"
                aria-label={`${isPlaying ? "暂停" : "试听"}${voice.name}`}
                disabled={saving}
                onClick={() => play(voice)}
              >
                {isPlaying ? <PauseIcon /> : <PlayIcon />}
                <span>{voice.name}</span>
              </button>
              <button
                type="button"
                className={`btn btn-sm ${selected ? "btn-outline" : "btn-primary"}`}
                aria-label={`选择${voice.name}`}
                disabled={saving || selected}
                onClick={() => void choose(voice.id)}
              >
                {selected ? "已选择" : "选择"}
              </button>
            </li>
          );
        })}
      </ul>
      {catalog.failed ? (
        <p className="picker-empty">
          音色列表加载失败。
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => void catalog.refresh()}>
            刷新列表
          </button>
        </p>
      ) : (
        listNote && <p className="picker-empty">{listNote}</p>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="modal-actions">
        <button
          type="button"
          className="btn btn-outline btn-sm"
          disabled={saving || !value}
          onClick={() => void choose(null)}
        >
          清除选择
        </button>
      </div>
    </PickerDialog>
  );
}

export function VoicePicker({ label, value, catalog, onChange, disabled }: VoicePickerProps) {
  const [open, setOpen] = useState(false);
  const selection = voiceSelection(catalog.voices, value);
  return (
    <>
      <PickerTrigger
        label={label}
        value={selection.status}
        invalid={selection.invalid}
        open={open}
        disabled={disabled}
        onOpen={() => {
          setOpen(true);
          void catalog.refresh();
        }}
      />
      {open && (
        <VoicePickerDialog
          label={label}
          value={value}
          catalog={catalog}
          onChange={onChange}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}
