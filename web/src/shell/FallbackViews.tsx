import { Component, type ErrorInfo, type ReactNode } from "react";
import { Link } from "react-router-dom";

function FallbackView({
  emoji,
  title,
  text,
  children,
}: {
  emoji: string;
  title: string;
  text: string;
  children: ReactNode;
}) {
  return (
    <div className="fallback-view">
      <div className="fallback-emoji" aria-hidden="true">
        {emoji}
      </div>
      <h1 className="fallback-title">{title}</h1>
      <p className="fallback-text">{text}</p>
      <div className="fallback-actions">{children}</div>
    </div>
  );
}

export function NotFoundView() {
  return (
    <FallbackView emoji="🧭" title="页面不存在" text="你访问的页面找不到，或已被移动。">
      <Link className="btn btn-primary" to="/">
        返回首页
      </Link>
    </FallbackView>
  );
}

interface BoundaryState {
  failed: boolean;
}

export class PageErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <FallbackView emoji="😵" title="出错了" text="页面遇到一点问题。可以重试，或返回首页。">
        <button type="button" className="btn btn-outline" onClick={() => this.setState({ failed: false })}>
          重试
        </button>
        <Link className="btn btn-primary" to="/" onClick={() => this.setState({ failed: false })}>
          返回首页
        </Link>
      </FallbackView>
    );
  }
}
