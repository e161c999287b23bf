import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useNavigate } from "react-router-dom";
import { ArrowRightIcon } from "../shell/icons";
import { useTheme } from "../shell/ThemeProvider";
import { CardArt } from "./CardArt";
import { CREATION_TYPES, type CreationType } from "./creationTypes";
import { aimLamp, REST_ANGLES, type LampAngles } from "./lamp";
import { Lamp } from "./Lamp";

const HAND_OVER_AFTER_MS = 1200;

function centreOf(element: Element): { x: number; y: number } {
  const box = element.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

function followPointer(event: ReactPointerEvent<HTMLButtonElement>) {
  const box = event.currentTarget.getBoundingClientRect();
  event.currentTarget.style.setProperty("--glow-x", `${event.clientX - box.left}px`);
  event.currentTarget.style.setProperty("--glow-y", `${event.clientY - box.top}px`);
}

export function Stage() {
  const navigate = useNavigate();
  const { setTheme } = useTheme();
  const stage = useRef<HTMLDivElement>(null);
  const [angles, setAngles] = useState<LampAngles>(REST_ANGLES);
  const [shown, setShown] = useState(false);
  const [chosen, setChosen] = useState<CreationType | null>(null);
  const handOver = useRef<ReturnType<typeof setTimeout>>();
  const chosenRef = useRef(false);

  const aimAt = (x: number, y: number) => {
    const box = stage.current?.getBoundingClientRect();
    if (box && box.width > 0 && box.height > 0) setAngles(aimLamp(x, y, box));
  };

  useEffect(() => {
    const frame = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  useEffect(() => {
    let frame = 0;
    let latest: { x: number; y: number } | null = null;
    const onMove = (event: PointerEvent) => {
      if (chosenRef.current) return;
      latest = { x: event.clientX, y: event.clientY };
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (latest && !chosenRef.current) aimAt(latest.x, latest.y);
      });
    };
    window.addEventListener("pointermove", onMove);
    return () => {
      window.removeEventListener("pointermove", onMove);
      cancelAnimationFrame(frame);
    };
  }, []);

  useEffect(() => () => clearTimeout(handOver.current), []);

  const choose = (type: CreationType, card: Element) => {
    if (chosenRef.current || handOver.current) return;
    chosenRef.current = true;
    const { x, y } = centreOf(card);
    aimAt(x, y);
    setChosen(type);
    handOver.current = setTimeout(() => {
      setTheme("light");
      navigate(`/projects?tab=${type}`);
    }, HAND_OVER_AFTER_MS);
  };

  return (
    <div ref={stage} className={`stage${shown ? " is-shown" : ""}${chosen ? " is-chosen" : ""}`}>
      <Lamp angles={angles} bright={chosen !== null} />
      <div className="stage-content">
        <header className="stage-heading">
          <h1>你只管挥洒创意</h1>
          <p>剩下的交给Mirevale</p>
        </header>
        <div className="stage-cards">
          {CREATION_TYPES.map(({ type, title, description }) => (
            <button
              key={type}
              type="button"
              className={`stage-card${chosen === type ? " is-picked" : ""}${chosen && chosen !== type ? " is-faded" : ""}`}
              aria-describedby={`stage-card-${type}-description`}
              onFocus={(event) => {
                if (!chosenRef.current) {
                  const { x, y } = centreOf(event.currentTarget);
                  aimAt(x, y);
                }
              }}
              onPointerMove={followPointer}
              onClick={(event) => choose(type, event.currentTarget)}
            >
              <CardArt type={type} />
              {/* Named by its "进入…" line alone, the description read after it. */}
              <span className="stage-card-title" aria-hidden="true">
                {title}
              </span>
              <span id={`stage-card-${type}-description`} className="stage-card-description" aria-hidden="true">
                {description}
              </span>
              <span className="stage-card-enter">
                进入{title}
                <ArrowRightIcon />
              </span>
            </button>
          ))}
        </div>
      </div>
      <div className="stage-whiteout" aria-hidden="true" />
    </div>
  );
}
