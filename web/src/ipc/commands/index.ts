export * from "./characters";
export * from "./projects";
export * from "./replacement";
export * from "./styles";
