const MINUTE_MS = 60_000;

// How long ago a project changed, in the list's words; after 30 days the local date.
export function updatedAge(updatedAt: string, now: number = Date.now()): string {
  const time = Date.parse(updatedAt);
  if (Number.isNaN(time)) return updatedAt;
  const minutes = Math.floor((now - time) / MINUTE_MS);
  if (minutes < 1) return "刚刚";
  if (minutes < 60) return `${minutes} 分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} 小时前`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days} 天前`;
  return new Date(time).toLocaleDateString();
}
