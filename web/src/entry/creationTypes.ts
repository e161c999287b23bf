export type CreationType = "image" | "comic" | "video" | "replacement";

export const CREATION_TYPES: readonly { type: CreationType; title: string; description: string }[] = [
  { type: "image", title: "图片创作", description: "用文字或参考图生成图片。" },
  { type: "comic", title: "漫画创作", description: "从脚本到分镜，批量生成漫画。" },
  { type: "video", title: "漫剧创作", description: "从分镜到视频，逐段生成并合并。" },
  { type: "replacement", title: "视频换人", description: "标记原视频人物，替换为新角色。" },
];
