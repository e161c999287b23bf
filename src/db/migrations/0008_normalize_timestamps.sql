-- Older builds wrote SQLite's plain "YYYY-MM-DD HH:MM:SS"; those values were already UTC.
UPDATE projects SET updated_at = substr(updated_at, 1, 10) || 'T' || substr(updated_at, 12) || 'Z'
    WHERE updated_at LIKE '____-__-__ __:__:__';
UPDATE projects SET created_at = substr(created_at, 1, 10) || 'T' || substr(created_at, 12) || 'Z'
    WHERE created_at LIKE '____-__-__ __:__:__';
UPDATE shots SET updated_at = substr(updated_at, 1, 10) || 'T' || substr(updated_at, 12) || 'Z'
    WHERE updated_at LIKE '____-__-__ __:__:__';
UPDATE shots SET created_at = substr(created_at, 1, 10) || 'T' || substr(created_at, 12) || 'Z'
    WHERE created_at LIKE '____-__-__ __:__:__';
UPDATE characters SET updated_at = substr(updated_at, 1, 10) || 'T' || substr(updated_at, 12) || 'Z'
    WHERE updated_at LIKE '____-__-__ __:__:__';
UPDATE characters SET created_at = substr(created_at, 1, 10) || 'T' || substr(created_at, 12) || 'Z'
    WHERE created_at LIKE '____-__-__ __:__:__';
UPDATE styles SET updated_at = substr(updated_at, 1, 10) || 'T' || substr(updated_at, 12) || 'Z'
    WHERE updated_at LIKE '____-__-__ __:__:__';
UPDATE styles SET created_at = substr(created_at, 1, 10) || 'T' || substr(created_at, 12) || 'Z'
    WHERE created_at LIKE '____-__-__ __:__:__';
UPDATE video_segments SET updated_at = substr(updated_at, 1, 10) || 'T' || substr(updated_at, 12) || 'Z'
    WHERE updated_at LIKE '____-__-__ __:__:__';
UPDATE video_segments SET created_at = substr(created_at, 1, 10) || 'T' || substr(created_at, 12) || 'Z'
    WHERE created_at LIKE '____-__-__ __:__:__';
