ALTER TABLE projects ADD COLUMN cover_storage_key TEXT;
