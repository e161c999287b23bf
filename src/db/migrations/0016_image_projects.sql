CREATE TABLE image_project_references (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    data_url TEXT NOT NULL,
    PRIMARY KEY (project_id, position)
);

CREATE TABLE image_project_outputs (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    storage_key TEXT NOT NULL UNIQUE,
    prompt TEXT NOT NULL,
    aspect_ratio TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX ix_image_project_outputs_project_created
    ON image_project_outputs(project_id, created_at DESC);
