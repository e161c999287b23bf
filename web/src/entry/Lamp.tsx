import type { CSSProperties } from "react";
import { CONE_START_PX, FOREARM_PX, SHOULDER_PIVOT_TOP_PX, UPPER_ARM_PX, type LampAngles } from "./lamp";

const turn = (deg: number): CSSProperties => ({ transform: `rotate(${deg}deg)` });

export function Lamp({ angles, bright }: { angles: LampAngles; bright: boolean }) {
  return (
    <div className={`lamp${bright ? " is-bright" : ""}`} aria-hidden="true">
      <img className="lamp-mount" src="/stage-spotlight/mount.webp" alt="" width={104} height={26} />
      <div className="lamp-joint" style={{ top: SHOULDER_PIVOT_TOP_PX }}>
        <div className="lamp-segment" style={turn(angles.shoulder)}>
          <img className="lamp-link lamp-link-upper" src="/stage-spotlight/link.webp" alt="" width={25} height={88} />
          <img
            className="lamp-bearing lamp-bearing-shoulder"
            src="/stage-spotlight/bearing.webp"
            alt=""
            width={34}
            height={43}
          />
          <div className="lamp-joint" style={{ top: UPPER_ARM_PX }}>
            <div className="lamp-segment" style={turn(angles.elbow)}>
              <img
                className="lamp-link lamp-link-fore"
                src="/stage-spotlight/link.webp"
                alt=""
                width={22}
                height={77}
              />
              <img
                className="lamp-bearing lamp-bearing-elbow"
                src="/stage-spotlight/bearing.webp"
                alt=""
                width={30}
                height={38}
              />
              <div className="lamp-joint" style={{ top: FOREARM_PX }}>
                <div className="lamp-segment" style={turn(angles.head)}>
                  <div className="lamp-cone" style={{ top: CONE_START_PX }} />
                  <img className="lamp-head" src="/stage-spotlight/head.webp" alt="" width={48} height={60} />
                  <img
                    className="lamp-bearing lamp-bearing-head"
                    src="/stage-spotlight/bearing.webp"
                    alt=""
                    width={22}
                    height={28}
                  />
                </div>
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
