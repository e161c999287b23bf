export * from "./characters";
export * from "./exports";
export * from "./jobs";
export * from "./projects";
export * from "./replacement";
export * from "./shots";
export * from "./styles";
export * from "./videos";
