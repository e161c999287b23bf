import { lazy, Suspense } from "react";
import { BrowserRouter, Route, Routes, useLocation } from "react-router-dom";
import { AuthProvider } from "./auth/AuthProvider";
import { ROUTER_FUTURE } from "./routerFuture";
import { EntryDarkMode } from "./shell/EntryDarkMode";
import { NotFoundView, PageErrorBoundary } from "./shell/FallbackViews";
import { FeedbackProvider } from "./shell/FeedbackProvider";
import { Nav } from "./shell/Nav";
import { PageLoader } from "./shell/PageLoader";
import { ScrollToTop } from "./shell/ScrollToTop";
import { ThemeProvider } from "./shell/ThemeProvider";
import { UpdateChecker } from "./shell/UpdateChecker";

const EntryPage = lazy(() => import("./entry/EntryPage").then((m) => ({ default: m.EntryPage })));
const LoginPage = lazy(() => import("./auth/LoginPage").then((m) => ({ default: m.LoginPage })));
const RegisterPage = lazy(() => import("./auth/RegisterPage").then((m) => ({ default: m.RegisterPage })));
const ForgotPasswordPage = lazy(() =>
  import("./auth/ForgotPasswordPage").then((m) => ({ default: m.ForgotPasswordPage })),
);
const ProjectsPage = lazy(() => import("./pages/ProjectsPage").then((m) => ({ default: m.ProjectsPage })));
const CharactersPage = lazy(() =>
  import("./pages/characters/CharactersPage").then((m) => ({ default: m.CharactersPage })),
);
const WorkspacePage = lazy(() => import("./pages/workspace/WorkspacePage").then((m) => ({ default: m.WorkspacePage })));
const VideoReplacementPage = lazy(() =>
  import("./pages/replacement/VideoReplacementPage").then((m) => ({ default: m.VideoReplacementPage })),
);
const StylesPage = lazy(() => import("./pages/styles/StylesPage").then((m) => ({ default: m.StylesPage })));
const ImageCreationPage = lazy(() =>
  import("./pages/image/ImageCreationPage").then((m) => ({ default: m.ImageCreationPage })),
);
const BillingPage = lazy(() => import("./pages/billing/BillingPage").then((m) => ({ default: m.BillingPage })));

function PageArea() {
  const { pathname } = useLocation();
  return (
    <main className="page-area">
      <ScrollToTop />
      <PageErrorBoundary key={pathname}>
        <Suspense fallback={<PageLoader />}>
          <Routes>
            <Route path="/" element={<EntryPage />} />
            <Route path="/login" element={<LoginPage />} />
            <Route path="/register" element={<RegisterPage />} />
            <Route path="/forgot-password" element={<ForgotPasswordPage />} />
            <Route path="/projects" element={<ProjectsPage />} />
            <Route path="/projects/workspace" element={<WorkspacePage />} />
            <Route path="/projects/video-replacement" element={<VideoReplacementPage />} />
            <Route path="/projects/image-creation" element={<ImageCreationPage />} />
            <Route path="/characters" element={<CharactersPage />} />
            <Route path="/styles" element={<StylesPage />} />
            <Route path="/billing" element={<BillingPage />} />
            <Route path="*" element={<NotFoundView />} />
          </Routes>
        </Suspense>
      </PageErrorBoundary>
    </main>
  );
}

export function AppLayout() {
  return (
    <ThemeProvider>
      <FeedbackProvider>
        <UpdateChecker />
        <AuthProvider>
          <EntryDarkMode />
          <Nav />
          <PageArea />
        </AuthProvider>
      </FeedbackProvider>
    </ThemeProvider>
  );
}

export function App() {
  return (
    <BrowserRouter future={ROUTER_FUTURE}>
      <AppLayout />
    </BrowserRouter>
  );
}
