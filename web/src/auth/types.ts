export interface Pricing {
  image_per_image_fen?: number;
  video_segment_seconds?: number;
  video_per_segment_fen?: Record<string, number>;
  video_replacement_per_duration_fen?: Record<string, number>;
  video_replacement_per_second_fen?: number;
}

export interface Entitlement {
  balance_fen: number;
  pricing?: Pricing;
}

export interface User {
  id: string;
  phone: string;
  nickname?: string | null;
  entitlement?: Entitlement | null;
}

export interface SignInAnswer {
  access_token: string;
  refresh_token: string;
  user: User;
}

export interface RegisterFields {
  phone: string;
  code: string;
  password: string;
  nickname: string | null;
  invitation_code: string | null;
}
