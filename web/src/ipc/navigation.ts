// Full page loads leave the single-page router; kept in one place so tests can watch them.
export const pageNavigation = {
  assign(url: string): void {
    window.location.assign(url);
  },
};
