import { useState } from "react";
import { Link, useLocation } from "react-router-dom";
import { useAuth } from "../auth/AuthProvider";
import { isEntryRoute } from "./entryRoutes";
import { AppMark, MenuIcon, MoonIcon, SunIcon } from "./icons";
import { useTheme } from "./ThemeProvider";
import { UserMenu } from "./UserMenu";

const LINKS = [
  { label: "项目", to: "/projects" },
  { label: "角色库", to: "/characters" },
  { label: "画风库", to: "/styles" },
  { label: "充值", to: "/billing" },
] as const;

function isCurrent(pathname: string, to: string): boolean {
  return pathname === to || (to === "/projects" && pathname.startsWith("/projects"));
}

function ThemeButton() {
  const { theme, toggle } = useTheme();
  const dark = theme === "dark";
  return (
    <button
      type="button"
      className="icon-btn"
      aria-label={dark ? "切换到浅色模式" : "切换到深色模式"}
      title={dark ? "浅色模式" : "深色模式"}
      onClick={toggle}
    >
      {dark ? <SunIcon /> : <MoonIcon />}
    </button>
  );
}

function NavLinks({ pathname, onPick, className }: { pathname: string; onPick?: () => void; className: string }) {
  return (
    <nav className={className}>
      {LINKS.map((link) => (
        <Link
          key={link.to}
          to={link.to}
          className={`nav-link${isCurrent(pathname, link.to) ? " is-current" : ""}`}
          aria-current={isCurrent(pathname, link.to) ? "page" : undefined}
          onClick={onPick}
        >
          {link.label}
        </Link>
      ))}
    </nav>
  );
}

export function Nav() {
  const { pathname } = useLocation();
  const { user, loading } = useAuth();
  const [menuOpen, setMenuOpen] = useState(false);
  if (isEntryRoute(pathname)) return null;

  return (
    <header className="top-bar">
      <div className="top-bar-inner">
        <Link to="/" className="brand">
          <AppMark />
          <span>Mirevale</span>
        </Link>
        <div className="top-bar-right">
          {!loading && !user && (
            <>
              <Link to="/login" className="btn btn-ghost btn-sm">
                登录
              </Link>
              <Link to="/register" className="btn btn-primary btn-sm">
                注册
              </Link>
            </>
          )}
          {!loading && user && (
            <>
              <NavLinks pathname={pathname} className="nav-links nav-wide" />
              <UserMenu user={user} />
              <button
                type="button"
                className="btn btn-ghost btn-sm nav-narrow"
                aria-expanded={menuOpen}
                onClick={() => setMenuOpen((o) => !o)}
              >
                <MenuIcon /> 菜单
              </button>
            </>
          )}
          <ThemeButton />
        </div>
      </div>
      {menuOpen && user && (
        <NavLinks pathname={pathname} className="nav-panel nav-narrow" onPick={() => setMenuOpen(false)} />
      )}
    </header>
  );
}
