ALTER TABLE characters ADD COLUMN voice_id TEXT;
ALTER TABLE projects ADD COLUMN narrator_voice_id TEXT;
