import { Link } from "react-router-dom";
import { AuthBackdrop } from "../auth/AuthFrame";
import { useAuth } from "../auth/AuthProvider";
import { Stage } from "./Stage";

function Landing() {
  return (
    <AuthBackdrop className="landing">
      <div className="landing-content">
        <h1 className="landing-title">落笔生格 一键成影</h1>
        <p className="landing-line">释放笔尖灵感，跃入光影视界</p>
        <div className="landing-actions">
          <Link to="/register" className="btn btn-primary btn-lg">
            注册
          </Link>
          <Link to="/login" className="btn btn-glass btn-lg">
            登录
          </Link>
        </div>
      </div>
    </AuthBackdrop>
  );
}

export function EntryPage() {
  const { user, loading } = useAuth();
  if (loading) return null;
  return user ? <Stage /> : <Landing />;
}
