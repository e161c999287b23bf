ALTER TABLE characters ADD COLUMN kind TEXT NOT NULL DEFAULT 'person'
    CHECK (kind IN ('person', 'product'));
ALTER TABLE characters ADD COLUMN product_size TEXT;
ALTER TABLE characters ADD COLUMN product_restore_active INTEGER NOT NULL DEFAULT 0;
ALTER TABLE characters ADD COLUMN product_generation_id TEXT;

CREATE TABLE product_source_images (
    character_id TEXT NOT NULL REFERENCES characters(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    data_url TEXT NOT NULL,
    PRIMARY KEY (character_id, position)
);
