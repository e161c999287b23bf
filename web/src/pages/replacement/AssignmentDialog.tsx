import { automaticAgain, chooseTrackPerson, markPerson, tracksOf } from "../../replacement/roles";
import type { Shot } from "../../replacement/types";
import { PickerDialog } from "../../shell/PickerDialog";

export function AssignmentDialog({
  shots,
  names,
  locked,
  onChange,
  onClose,
}: {
  shots: Shot[];
  names: string[];
  locked: boolean;
  onChange: (shots: Shot[]) => void;
  onClose: () => void;
}) {
  return (
    <PickerDialog title="调整角色分配" onClose={onClose}>
      <p className="repl-muted">自动分配按参考图顺序，从前往后轮流应用。你可以单独修改任一镜头的人物。</p>
      <div className="repl-assignments">
        {shots.map((shot, shotIndex) => {
          if (shot.marks.length === 0) return null;
          const tracks = [...tracksOf(shot)];
          return (
            <div key={shotIndex} className="repl-assignment">
              <span className="repl-assignment-title">镜头 {shotIndex + 1}</span>
              {tracks.map(([track, marks]) => (
                <label key={track} className="repl-assignment-choice">
                  <span>{tracks.length > 1 ? `人物 ${track}` : "替换为"}</span>
                  <select
                    className="input"
                    value={markPerson(marks[marks.length - 1])}
                    aria-label={`镜头 ${shotIndex + 1}，人物 ${track} 的替换角色`}
                    disabled={locked}
                    onChange={(event) => {
                      const person = Number(event.target.value);
                      if (!locked && person >= 1 && person <= names.length)
                        onChange(chooseTrackPerson(shots, shotIndex, track, person));
                    }}
                  >
                    {names.map((name, index) => (
                      <option key={index} value={index + 1}>
                        {name}
                      </option>
                    ))}
                  </select>
                </label>
              ))}
            </div>
          );
        })}
      </div>
      <div className="modal-actions">
        <button
          type="button"
          className="btn btn-outline"
          disabled={locked}
          onClick={() => onChange(automaticAgain(shots))}
        >
          按顺序重新分配
        </button>
      </div>
    </PickerDialog>
  );
}
