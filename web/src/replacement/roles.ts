import type { Mark, Shot } from "./types";

// A mark without a track follows the figure its person number names.
export function markTrack(mark: Mark): number {
  return mark.track ?? mark.person ?? 1;
}

export function markPerson(mark: Mark): number {
  return mark.person ?? 1;
}

// Marks of one shot grouped by track, tracks in the order of their first mark.
export function tracksOf(shot: Shot): Map<number, Mark[]> {
  const tracks = new Map<number, Mark[]>();
  for (const mark of shot.marks) {
    const track = markTrack(mark);
    const list = tracks.get(track);
    if (list) list.push(mark);
    else tracks.set(track, [mark]);
  }
  return tracks;
}

// The mark that speaks for a track: its first, unless the user later fixed the person by hand.
function representative(marks: Mark[]): Mark {
  const first = marks[0];
  if (first.automatic !== true) return first;
  return marks.find((mark) => mark.automatic === false) ?? first;
}

// Automatic tracks take the people in turn over all tracks of all shots; manual tracks keep their
// person but still use up a turn, so the order of the automatic ones does not depend on them.
export function assignReplacementRoles(shots: Shot[], peopleCount: number, defaultAutomatic = false): Shot[] {
  const slots = Math.max(1, peopleCount);
  let turn = 0;
  return shots.map((shot) => {
    const tracks = tracksOf(shot);
    const assigned = new Map<number, { person: number; automatic: boolean }>();
    for (const track of [...tracks.keys()].sort((a, b) => a - b)) {
      const slot = (turn % slots) + 1;
      turn += 1;
      const mark = representative(tracks.get(track) ?? []);
      const automatic = mark.automatic === true || (mark.automatic == null && defaultAutomatic);
      assigned.set(track, { person: automatic ? slot : markPerson(mark), automatic });
    }
    return {
      ...shot,
      marks: shot.marks.map((mark) => {
        const track = markTrack(mark);
        const role = assigned.get(track) ?? { person: markPerson(mark), automatic: false };
        return { ...mark, track, person: role.person, automatic: role.automatic };
      }),
    };
  });
}

// People behind the removed one move up; its own marks fall back to the automatic turn.
export function shotsWithoutPerson(shots: Shot[], position: number, peopleLeft: number): Shot[] {
  const renumbered = shots.map((shot) => ({
    ...shot,
    marks: shot.marks.map((mark): Mark => {
      const track = markTrack(mark);
      const person = markPerson(mark);
      if (person === position) return { ...mark, track, person: 1, automatic: true };
      return { ...mark, track, person: person > position ? person - 1 : person };
    }),
  }));
  return assignReplacementRoles(renumbered, peopleLeft, false);
}

export function shotUsesPerson(shot: Shot, position: number): boolean {
  return shot.marks.some((mark) => markPerson(mark) === position);
}

// The people numbers that marks use, for the count shown beside the duration.
export function peopleInUse(shots: Shot[]): Set<number> {
  return new Set(shots.flatMap((shot) => shot.marks.map(markPerson)));
}

// A person chosen by hand for one track of one shot; the track keeps that person from then on.
export function chooseTrackPerson(shots: Shot[], shotIndex: number, track: number, person: number): Shot[] {
  return shots.map((shot, index) =>
    index !== shotIndex
      ? shot
      : {
          ...shot,
          marks: shot.marks.map((mark) =>
            markTrack(mark) === track ? { ...mark, track, person, automatic: false } : mark,
          ),
        },
  );
}

// Every track back to the automatic turn.
export function automaticAgain(shots: Shot[]): Shot[] {
  return shots.map((shot) => ({
    ...shot,
    marks: shot.marks.map((mark) => ({ ...mark, track: markTrack(mark), automatic: true })),
  }));
}
