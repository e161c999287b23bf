CREATE TABLE video_segments (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    group_index INTEGER NOT NULL,
    shot_ids TEXT NOT NULL,
    cloud_task_id TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    storage_key TEXT,
    error TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);

CREATE INDEX ix_video_segments_project_id ON video_segments(project_id);
