export * from "./characters";
export * from "./projects";
export * from "./replacement";
export * from "./shots";
export * from "./styles";
