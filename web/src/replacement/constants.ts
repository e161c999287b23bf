export const MAX_PERSON_IMAGES = 5;
export const MAX_REPLACEMENT_SEGMENT_FRAMES = 360;
export const VIDEO_FPS = 24;
export const MAX_SHOT_MARKS = 12;
// Narrower or lower boxes tell the model nothing and the core refuses them.
export const MIN_BOX_SIZE = 0.01;
